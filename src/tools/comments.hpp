// The comment tools of one issue: list them and add one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <type_traits>

#include "sablewick/json_record.hpp"
#include "tools/common_args.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_outcome.hpp"

namespace vantorel::tools {

struct ListCommentsArgs {
  std::string issue_id;
};
constexpr auto json_record(std::type_identity<ListCommentsArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ListCommentsArgs;
  return sablewick::json::record<T>("ListCommentsArgs",
                                    field("issue_id", &T::issue_id, required_string, kIssueIdText));
}

struct AddCommentArgs {
  std::string issue_id;
  std::string text;
};
constexpr auto json_record(std::type_identity<AddCommentArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = AddCommentArgs;
  return sablewick::json::record<T>("AddCommentArgs",
                                    field("issue_id", &T::issue_id, required_string, kIssueIdText),
                                    field("text", &T::text, required_string, "Comment text (Markdown)."));
}

// The issue's comments in the tracker's order. Built on the issue-details read; a failed
// comments read fails the call instead of passing for an issue without comments.
boost::asio::awaitable<ToolOutcome> list_comments(ToolContext ctx, ListCommentsArgs args);
boost::asio::awaitable<ToolOutcome> add_comment(ToolContext ctx, AddCommentArgs args);

}  // namespace vantorel::tools
