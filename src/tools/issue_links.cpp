#include "tools/issue_links.hpp"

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
using server::to_pretty_json;

namespace {

// The caller's own words come back, not the entry or verb they resolved to.
ToolOutcome link_acknowledgement(const server::LinkArgs& args) {
  boost::json::object ack;
  ack["ok"] = true;
  ack["issue_id"] = args.issue_id;
  ack["link_type"] = args.link_type;
  ack["target_issue_id"] = args.target_issue_id;
  return to_pretty_json(boost::json::value(std::move(ack)));
}

}  // namespace

awaitable<ToolOutcome> link_issues(const server::McpServer& server, server::RequestContext ctx,
                                   server::LinkArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  auto done = co_await api::add_issue_link(**client, args.issue_id, args.link_type, args.target_issue_id);
  if (!done) co_return unexpected(api_error_to_tool_error(done.error()));
  co_return link_acknowledgement(args);
}

awaitable<ToolOutcome> unlink_issues(const server::McpServer& server, server::RequestContext ctx,
                                     server::LinkArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  auto done = co_await api::remove_issue_link(**client, args.issue_id, args.link_type, args.target_issue_id);
  if (!done) co_return unexpected(api_error_to_tool_error(done.error()));
  co_return link_acknowledgement(args);
}

awaitable<ToolOutcome> list_link_types(const server::McpServer& server, server::RequestContext ctx) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  auto types = co_await api::fetch_link_types(**client);
  if (!types) co_return unexpected(api_error_to_tool_error(types.error()));
  co_return to_pretty_json(*types);
}

awaitable<ToolOutcome> list_issue_links(const server::McpServer& server, server::RequestContext ctx,
                                        server::IssueIdArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  auto links = co_await api::summarize_issue_links(**client, std::move(args.issue_id));
  if (!links) co_return unexpected(api_error_to_tool_error(links.error()));
  co_return to_pretty_json(*links);
}

}  // namespace vantorel::tools
