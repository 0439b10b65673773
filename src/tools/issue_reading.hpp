// The read-only tools that look at one issue: its details, its custom fields and its activity
// history.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "sablewick/json_record.hpp"
#include "tools/common_args.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_outcome.hpp"

namespace vantorel::tools {

struct GetIssueArgs {
  std::string issue_id;
};
constexpr auto json_record(std::type_identity<GetIssueArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = GetIssueArgs;
  return sablewick::json::record<T>("GetIssueArgs",
                                    field("issue_id", &T::issue_id, required_string, kIssueIdText));
}

struct ActivitiesArgs {
  std::string issue_id;
  std::optional<std::uint32_t> limit;
};
constexpr auto json_record(std::type_identity<ActivitiesArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ActivitiesArgs;
  return sablewick::json::record<T>(
      "ActivitiesArgs", field("issue_id", &T::issue_id, required_string, kIssueIdText),
      field("limit", &T::limit, optional_u32, "Maximum number of activity entries to return."));
}

// The issue with its comments, work items, sprints, links and the warnings of the parts that
// could not be read.
boost::asio::awaitable<ToolOutcome> get_issue(ToolContext ctx, GetIssueArgs args);

// The issue's custom fields as {"name", "value"} pairs, values exactly as the tracker sent them.
boost::asio::awaitable<ToolOutcome> list_issue_custom_fields(ToolContext ctx, IssueIdArgs args);

// The issue's activity history, at most `limit` (default 100) entries.
boost::asio::awaitable<ToolOutcome> get_issue_activities(ToolContext ctx, ActivitiesArgs args);

}  // namespace vantorel::tools
