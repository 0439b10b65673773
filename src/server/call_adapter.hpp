// The call adapter of a tool: the seam between the dispatch and a tool body.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <string>
#include <type_traits>
#include <utility>

#include "server/client_source.hpp"
#include "server/mcp_error.hpp"
#include "server/tool_router.hpp"
#include "tools/common_args.hpp"
#include "tools/tool_args.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_outcome.hpp"

namespace vantorel::server {

// A body's error as the MCP error of the call: its code and message unchanged.
inline McpError tool_error_to_mcp(tools::ToolError e) {
  return {e.code, std::move(e.message)};
}

// The call adapter of one tool, in this order:
//   1. decodes `arguments` (none counts as an empty object) into Args; a failure answers -32602
//      "failed to deserialize parameters: ..." and nothing else happens;
//   2. resolves the caller's tracker client and rights (tool_context_for); its error is the
//      answer, unchanged, and the body never starts;
//   3. runs the body with that context and the decoded value.
// So every check a body makes of its arguments comes after the client resolution, and a call
// without an authenticated caller is refused as such whatever its arguments (once they decode).
template <class Args, auto Body>
boost::asio::awaitable<CallOutcome> call_adapter(CallContext ctx) {
  auto args = tools::decode_args<Args>(ctx.arguments ? std::move(*ctx.arguments) : boost::json::object());
  if (!args)
    co_return sablewick::unexpected(
        McpError::invalid_params("failed to deserialize parameters: " + args.error().message));
  auto tool = co_await tool_context_for(ctx.server, ctx.request);
  if (!tool) co_return sablewick::unexpected(std::move(tool).error());
  tools::ToolOutcome outcome;
  if constexpr (std::is_same_v<Args, tools::NoArgs>)
    outcome = co_await Body(std::move(*tool));
  else
    outcome = co_await Body(std::move(*tool), std::move(*args));
  if (!outcome) co_return sablewick::unexpected(tool_error_to_mcp(std::move(outcome).error()));
  co_return std::move(*outcome);
}

}  // namespace vantorel::server
