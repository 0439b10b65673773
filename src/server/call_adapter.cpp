#include "server/call_adapter.hpp"

#include "server/client_source.hpp"
#include "server/mcp_server.hpp"

namespace vantorel::server {

namespace {

// A body's error as the MCP error of the call: its code and message unchanged.
McpError tool_error_to_mcp(tools::ToolError e) {
  return {e.code, std::move(e.message)};
}

}  // namespace

boost::asio::awaitable<CallOutcome> run_decoded_call(CallContext ctx, PendingBody body) {
  auto client = co_await client_for_request(ctx.server, ctx.request);
  if (!client) co_return sablewick::unexpected(std::move(client).error());
  tools::ToolContext tool{std::move(*client), caller_rights(ctx.server.client_source())};
  tools::ToolOutcome outcome = co_await body(std::move(tool));
  if (!outcome) co_return sablewick::unexpected(tool_error_to_mcp(std::move(outcome).error()));
  co_return std::move(*outcome);
}

boost::asio::awaitable<CallOutcome> refuse_call(McpError error) {
  co_return sablewick::unexpected(std::move(error));
}

}  // namespace vantorel::server
