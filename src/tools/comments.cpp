/*
 * Runs one issue's comment tools against the tracker client in the context. Listing reads the full
 * issue details and returns only their comments, and it fails when either the issue or its
 * comments could not be read. Adding posts the text and answers with an acknowledgement that names
 * the issue.
 */
#include "tools/comments.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <utility>

#include "sablewick/api.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

awaitable<ToolOutcome> list_comments(ToolContext ctx, ListCommentsArgs args) {
  auto details = co_await api::get_issue_details(*ctx.client, std::move(args.issue_id));
  if (!details) co_return unexpected(api_error_to_tool_error(details.error()));
  // An empty list must mean "no comments", never "could not read them".
  if (details->comments_error) co_return unexpected(api_error_to_tool_error(*details->comments_error));
  co_return to_pretty_json(details->comments);
}

awaitable<ToolOutcome> add_comment(ToolContext ctx, AddCommentArgs args) {
  // issue_id is not moved here because the acknowledgement below still needs it.
  auto done = co_await api::post_comment(*ctx.client, args.issue_id, std::move(args.text));
  boost::json::object ack;
  ack["ok"] = true;
  ack["issue_id"] = std::move(args.issue_id);
  co_return acknowledge(std::move(done), ack);
}

}  // namespace vantorel::tools
