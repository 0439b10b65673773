#include "tools/comments.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string_view>
#include <utility>

#include "sablewick/api.hpp"
#include "server/results.hpp"
#include "tools/outcome.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

namespace {
// The issue-details read records a failed comments step as this prefix followed by the
// request's error text, and it is the only step whose warnings start so.
constexpr std::string_view kCommentsWarning = "comments: ";
}  // namespace

awaitable<ToolOutcome> list_comments(const server::McpServer& server, server::RequestContext ctx,
                                     server::ListCommentsArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  auto details = co_await api::get_issue_details(**client, std::move(args.issue_id));
  if (!details) co_return unexpected(api_error_to_tool_error(details.error()));
  // An empty list must mean "no comments", never "could not read them".
  for (const auto& warning : details->warnings)
    if (std::string_view(warning).starts_with(kCommentsWarning))
      co_return unexpected(server::McpError::internal(warning.substr(kCommentsWarning.size())));
  co_return server::to_pretty_json(details->comments);
}

awaitable<ToolOutcome> add_comment(const server::McpServer& server, server::RequestContext ctx,
                                   server::AddCommentArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  auto done = co_await api::post_comment(**client, args.issue_id, std::move(args.text));
  if (!done) co_return unexpected(api_error_to_tool_error(done.error()));
  boost::json::object ack;
  ack["ok"] = true;
  ack["issue_id"] = std::move(args.issue_id);
  co_return server::to_pretty_json(boost::json::value(std::move(ack)));
}

}  // namespace vantorel::tools
