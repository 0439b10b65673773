#include "tools/users.hpp"

#include "sablewick/api.hpp"
#include "server/client_source.hpp"
#include "tools/outcome.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

awaitable<ToolOutcome> list_users(const McpServer& server, RequestContext ctx, server::ListUsersArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  co_return answer(co_await api::fetch_users(**client, std::move(args.query), args.top));
}

awaitable<ToolOutcome> get_current_user(const McpServer& server, RequestContext ctx) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  co_return answer(co_await api::fetch_current_user(**client));
}

awaitable<ToolOutcome> get_user(const McpServer& server, RequestContext ctx, server::GetUserArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  co_return answer(co_await api::fetch_user(**client, std::move(args.login)));
}

}  // namespace vantorel::tools
