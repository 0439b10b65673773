// The time-tracking work items of one issue: list, add and delete.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <type_traits>

#include "sablewick/json_record.hpp"
#include "tools/common_args.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_outcome.hpp"

namespace vantorel::tools {

// Arguments of list_work_items: one required issue id, described with the shared kIssueIdText.
struct ListWorkItemsArgs {
  std::string issue_id;
};
constexpr auto json_record(std::type_identity<ListWorkItemsArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ListWorkItemsArgs;
  return sablewick::json::record<T>("ListWorkItemsArgs",
                                    field("issue_id", &T::issue_id, required_string, kIssueIdText));
}

// Arguments of add_work_item; minutes holds 0 until decoding fills it, and all three fields are
// required in the JSON record.
struct AddWorkItemArgs {
  std::string issue_id;
  std::uint32_t minutes = 0;
  std::string description;
};
// Maps the three members to required JSON fields; minutes uses the unsigned 32-bit kind, matching
// the member's std::uint32_t.
constexpr auto json_record(std::type_identity<AddWorkItemArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = AddWorkItemArgs;
  return sablewick::json::record<T>(
      "AddWorkItemArgs", field("issue_id", &T::issue_id, required_string, kIssueIdText),
      field("minutes", &T::minutes, required_u32, "Duration of the work in minutes (must be positive)."),
      field("description", &T::description, required_string,
            "Description of the work performed (required by YouTrack)."));
}

// Arguments of delete_work_item; work_item_id is kept as text and echoed back in the
// acknowledgement as deleted_work_item_id.
struct DeleteWorkItemArgs {
  std::string issue_id;
  std::string work_item_id;
};
constexpr auto json_record(std::type_identity<DeleteWorkItemArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = DeleteWorkItemArgs;
  return sablewick::json::record<T>(
      "DeleteWorkItemArgs", field("issue_id", &T::issue_id, required_string, kIssueIdText),
      field("work_item_id", &T::work_item_id, required_string, "The work item's ID."));
}

// Each tool takes its context and decoded arguments by value, so the coroutine frame owns them
// across its suspension points.
boost::asio::awaitable<ToolOutcome> list_work_items(ToolContext ctx, ListWorkItemsArgs args);
// Refuses 0 minutes and an empty description before anything is sent.
boost::asio::awaitable<ToolOutcome> add_work_item(ToolContext ctx, AddWorkItemArgs args);
boost::asio::awaitable<ToolOutcome> delete_work_item(ToolContext ctx, DeleteWorkItemArgs args);

}  // namespace vantorel::tools
