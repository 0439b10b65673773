// Agile tools: the tracker's boards, the sprints of a board, and putting an issue into a sprint.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <type_traits>

#include "sablewick/json_record.hpp"
#include "tools/common_args.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_outcome.hpp"

namespace vantorel::tools {

// Arguments of list_sprints. The board is named, not given by id, and that name is passed
// unchanged to the board-name lookup of sprints.
struct ListSprintsArgs {
  std::string board_name;
};
// The type_identity tag selects this overload by the type alone, with no object needed. Each field
// pairs a JSON name with its member, a kind and a description.
constexpr auto json_record(std::type_identity<ListSprintsArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ListSprintsArgs;
  return sablewick::json::record<T>(
      "ListSprintsArgs",
      field("board_name", &T::board_name, required_string, "Name of the agile board whose sprints to list."));
}

// One issue per call: set_issue_sprint wraps issue_id into a one-element list for the tracker
// command.
struct SetSprintArgs {
  std::string issue_id;
  std::string board_name;
  std::string sprint_name;
};
constexpr auto json_record(std::type_identity<SetSprintArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = SetSprintArgs;
  return sablewick::json::record<T>(
      "SetSprintArgs", field("issue_id", &T::issue_id, required_string, kIssueIdText),
      field("board_name", &T::board_name, required_string, "Name of the agile board the sprint belongs to."),
      field("sprint_name", &T::sprint_name, required_string, "Name of the sprint to assign the issue to."));
}

// The context and arguments are taken by value, so each coroutine keeps its own copy across its
// suspensions.
boost::asio::awaitable<ToolOutcome> list_boards(ToolContext ctx);
boost::asio::awaitable<ToolOutcome> list_sprints(ToolContext ctx, ListSprintsArgs args);
boost::asio::awaitable<ToolOutcome> set_issue_sprint(ToolContext ctx, SetSprintArgs args);

}  // namespace vantorel::tools
