// The issue tools: search, create, update and delete issues, and apply tracker commands.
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

// Arguments of search_issues. All three fields are optional, so an empty object decodes to a
// search with no query, no limit and no offset.
struct SearchIssuesArgs {
  std::optional<std::string> query;
  // top is the most issues to return and skip is how many to pass over first. For example, paging
  // by 20 means top 20 with skip 0, then 20, then 40.
  std::optional<std::uint32_t> top;
  std::optional<std::uint32_t> skip;
};
// Describes SearchIssuesArgs to the JSON decoder: each field's JSON name, the member it fills, its
// kind and the text shown to callers.
constexpr auto json_record(std::type_identity<SearchIssuesArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = SearchIssuesArgs;
  // The query text tells callers that an empty query covers all visible issues; this record does
  // not apply that default itself.
  return sablewick::json::record<T>(
      "SearchIssuesArgs",
      field("query", &T::query, optional_string,
            "YouTrack search query, e.g. `project: PROJ State: Open #Unresolved`.\n"
            "Defaults to all visible issues when empty."),
      field("top", &T::top, optional_u32, "Maximum number of issues to return."),
      field("skip", &T::skip, optional_u32, "Number of issues to skip (for paging)."));
}

// Arguments of create_issue. The project short name and the summary are required; description,
// type and assignee may be left out and reach post_issue as optionals.
struct CreateIssueArgs {
  std::string project_short_name;
  std::string summary;
  std::optional<std::string> description;
  std::optional<std::string> issue_type;
  std::optional<std::string> assignee;
};
constexpr auto json_record(std::type_identity<CreateIssueArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = CreateIssueArgs;
  return sablewick::json::record<T>(
      "CreateIssueArgs",
      field("project_short_name", &T::project_short_name, required_string,
            "Project short name the issue belongs to (e.g. `PROJ`)."),
      field("summary", &T::summary, required_string, "Issue summary (title)."),
      field("description", &T::description, optional_string, "Issue description (Markdown)."),
      field("issue_type", &T::issue_type, optional_string, "Optional issue Type (e.g. `Bug`, `Task`)."),
      field("assignee", &T::assignee, optional_string, "Optional assignee login."));
}

// Only issue_id is required. A request that gives neither summary nor description still decodes
// and goes to patch_issue as it is.
struct UpdateIssueArgs {
  std::string issue_id;
  std::optional<std::string> summary;
  std::optional<std::string> description;
};
constexpr auto json_record(std::type_identity<UpdateIssueArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = UpdateIssueArgs;
  // summary and description are each optional_string, so either may be sent without the other.
  return sablewick::json::record<T>(
      "UpdateIssueArgs", field("issue_id", &T::issue_id, required_string, kIssueIdText),
      field("summary", &T::summary, optional_string, "New summary (title)."),
      field("description", &T::description, optional_string, "New description (Markdown)."));
}

// Declared apart from IssueIdArgs although it has the same single field, so its record carries the
// name DeleteIssueArgs.
struct DeleteIssueArgs {
  std::string issue_id;
};
constexpr auto json_record(std::type_identity<DeleteIssueArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = DeleteIssueArgs;
  // This record turns a tool call's arguments into a DeleteIssueArgs; its single field is
  // required.
  return sablewick::json::record<T>("DeleteIssueArgs",
                                    field("issue_id", &T::issue_id, required_string, kIssueIdText));
}

// The command is sent as one string. apply_command does not check it, and the tracker decides
// whether it applies.
struct ApplyCommandArgs {
  std::string issue_id;
  std::string command;
};
constexpr auto json_record(std::type_identity<ApplyCommandArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ApplyCommandArgs;
  return sablewick::json::record<T>(
      "ApplyCommandArgs", field("issue_id", &T::issue_id, required_string, kIssueIdText),
      field("command", &T::command, required_string,
            "The YouTrack command to apply, e.g. `State Fixed`, `Assignee me`,\n"
            "`Priority Critical tag regression`, `Estimation 2h`. This is the way to\n"
            "change state, assignee, priority, type, estimation, tags, and links."));
}

// The issues a query finds, each with its sprints (an issue whose sprints cannot be read is
// still listed, without them).
boost::asio::awaitable<ToolOutcome> search_issues(ToolContext ctx, SearchIssuesArgs args);
// The created issue as the tracker answers it.
boost::asio::awaitable<ToolOutcome> create_issue(ToolContext ctx, CreateIssueArgs args);
// The changed issue as the tracker answers it.
boost::asio::awaitable<ToolOutcome> update_issue(ToolContext ctx, UpdateIssueArgs args);
// {"ok": true, "deleted_issue_id": ...}
boost::asio::awaitable<ToolOutcome> delete_issue(ToolContext ctx, DeleteIssueArgs args);
// {"ok": true, "issue_id": ..., "command": ...}
boost::asio::awaitable<ToolOutcome> apply_command(ToolContext ctx, ApplyCommandArgs args);

}  // namespace vantorel::tools
