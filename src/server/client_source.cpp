#include "server/client_source.hpp"

#include "sablewick/client.hpp"
#include "server/mcp_server.hpp"

namespace vantorel::server {

boost::asio::awaitable<sablewick::Expected<TrackerClientHandle, McpError>> client_for_request(
    const McpServer& server, const RequestContext& ctx) {
  const ClientSource& source = server.client_source();
  if (const auto* single = std::get_if<SingleUser>(&source)) co_return single->client;
  co_return co_await std::get<MultiUser>(source).state->client_for(ctx);
}

tools::CallerRights caller_rights(const ClientSource& source) {
  tools::CallerRights rights;
  rights.read_local_files = std::holds_alternative<SingleUser>(source);
  return rights;
}

boost::asio::awaitable<sablewick::Expected<tools::ToolContext, McpError>> tool_context_for(
    const McpServer& server, const RequestContext& ctx) {
  auto client = co_await client_for_request(server, ctx);
  if (!client) co_return sablewick::unexpected(std::move(client).error());
  co_return tools::ToolContext{std::move(*client), caller_rights(server.client_source())};
}

TrackerClientHandle make_tracker_client(std::string base_url, std::string token) {
  return sablewick::client::TrackerClient::create(std::move(base_url), std::move(token));
}

}  // namespace vantorel::server
