#include "server/call_adapter.hpp"

#include "server/client_source.hpp"

namespace vantorel::server {

namespace {

// A body's error as the MCP error of the call: its code and message unchanged.
McpError tool_error_to_mcp(tools::ToolError e) {
  return {e.code, std::move(e.message)};
}

}  // namespace

boost::asio::awaitable<CallOutcome> run_decoded_call(CallContext ctx, PendingBody body) {
  auto tool = co_await tool_context_for(ctx.server, ctx.request);
  if (!tool) co_return sablewick::unexpected(std::move(tool).error());
  tools::ToolOutcome outcome = co_await body(std::move(*tool));
  if (!outcome) co_return sablewick::unexpected(tool_error_to_mcp(std::move(outcome).error()));
  co_return std::move(*outcome);
}

boost::asio::awaitable<CallOutcome> refuse_call(McpError error) {
  co_return sablewick::unexpected(std::move(error));
}

}  // namespace vantorel::server
