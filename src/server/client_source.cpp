/*
 * Turns the server's client source into what a tool call runs with: a single-user source hands
 * back its one client at once, a multi-user source asks its shared state for this request's
 * client, and only single-user mode grants reading local files.
 */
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

TrackerClientHandle make_tracker_client(std::string base_url, std::string token) {
  return sablewick::client::TrackerClient::create(std::move(base_url), std::move(token));
}

}  // namespace vantorel::server
