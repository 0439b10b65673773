#include "tools/work_items.hpp"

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

awaitable<ToolOutcome> list_work_items(const server::McpServer& server, server::RequestContext ctx,
                                       server::ListWorkItemsArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  auto items = co_await api::fetch_work_items(**client, std::move(args.issue_id));
  if (!items) co_return unexpected(api_error_to_tool_error(items.error()));
  co_return server::to_pretty_json(*items);
}

awaitable<ToolOutcome> add_work_item(const server::McpServer& server, server::RequestContext ctx,
                                     server::AddWorkItemArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  auto done =
      co_await api::post_work_item(**client, args.issue_id, args.minutes, std::move(args.description));
  if (!done) co_return unexpected(api_error_to_tool_error(done.error()));
  boost::json::object ack;
  ack["ok"] = true;
  ack["issue_id"] = std::move(args.issue_id);
  ack["minutes"] = args.minutes;
  co_return server::to_pretty_json(boost::json::value(std::move(ack)));
}

awaitable<ToolOutcome> delete_work_item(const server::McpServer& server, server::RequestContext ctx,
                                        server::DeleteWorkItemArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  auto done = co_await api::remove_work_item(**client, std::move(args.issue_id), args.work_item_id);
  if (!done) co_return unexpected(api_error_to_tool_error(done.error()));
  boost::json::object ack;
  ack["ok"] = true;
  ack["deleted_work_item_id"] = std::move(args.work_item_id);
  co_return server::to_pretty_json(boost::json::value(std::move(ack)));
}

}  // namespace vantorel::tools
