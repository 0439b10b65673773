#include "tools/comments.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <utility>

#include "sablewick/api.hpp"
#include "server/results.hpp"
#include "tools/outcome.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

awaitable<ToolOutcome> list_comments(const server::McpServer& server, server::RequestContext ctx,
                                     server::ListCommentsArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  auto details = co_await api::get_issue_details(**client, std::move(args.issue_id));
  if (!details) co_return unexpected(api_error_to_tool_error(details.error()));
  // An empty list must mean "no comments", never "could not read them".
  if (details->comments_error) co_return unexpected(api_error_to_tool_error(*details->comments_error));
  co_return server::to_pretty_json(details->comments);
}

awaitable<ToolOutcome> add_comment(const server::McpServer& server, server::RequestContext ctx,
                                   server::AddCommentArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  auto done = co_await api::post_comment(**client, args.issue_id, std::move(args.text));
  boost::json::object ack;
  ack["ok"] = true;
  ack["issue_id"] = std::move(args.issue_id);
  co_return acknowledge(std::move(done), ack);
}

}  // namespace vantorel::tools
