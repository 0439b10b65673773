#include "server/client_source.hpp"

#include "server/mcp_server.hpp"

namespace vantorel::server {

boost::asio::awaitable<sablewick::Expected<TrackerClientHandle, McpError>> client_for_request(
    const McpServer& server, const RequestContext& ctx) {
  const ClientSource& source = server.client_source();
  if (const auto* single = std::get_if<SingleUser>(&source)) co_return single->client;
  co_return co_await std::get<MultiUser>(source).state->client_for(ctx);
}

}  // namespace vantorel::server
