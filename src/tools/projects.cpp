#include "tools/projects.hpp"

#include "sablewick/api.hpp"
#include "server/client_source.hpp"
#include "tools/outcome.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

awaitable<ToolOutcome> list_projects(const McpServer& server, RequestContext ctx) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  co_return answer(co_await api::fetch_projects(**client));
}

awaitable<ToolOutcome> get_project(const McpServer& server, RequestContext ctx, server::ProjectRefArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  co_return answer(co_await api::find_project(**client, std::move(args.short_name)));
}

awaitable<ToolOutcome> list_project_states(const McpServer& server, RequestContext ctx,
                                           server::ProjectRefArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  co_return answer(co_await api::fetch_project_states(**client, std::move(args.short_name)));
}

awaitable<ToolOutcome> list_project_vcs_processors(const McpServer& server, RequestContext ctx,
                                                   server::ProjectRefArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  co_return answer(co_await api::fetch_vcs_processors(**client, std::move(args.short_name)));
}

}  // namespace vantorel::tools
