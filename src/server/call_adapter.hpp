// The call adapter of a tool: the seam between the dispatch and a tool body.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <string>
#include <type_traits>
#include <utility>

#include "server/arg_engine.hpp"
#include "server/args.hpp"
#include "server/mcp_error.hpp"
#include "server/request_context.hpp"
#include "server/tool_router.hpp"

namespace vantorel::server {

// The call adapter of one tool: decodes `arguments` (none counts as an empty object) into Args
// and runs the body with a copy of the request context. A decoding failure answers -32602 and
// the body never starts.
template <class Args, auto Body>
boost::asio::awaitable<ToolOutcome> call_adapter(CallContext ctx) {
  auto args = decode_args<Args>(ctx.arguments ? std::move(*ctx.arguments) : boost::json::object());
  if (!args)
    co_return sablewick::unexpected(
        McpError::invalid_params("failed to deserialize parameters: " + args.error().message));
  if constexpr (std::is_same_v<Args, NoArgs>)
    co_return co_await Body(ctx.server, std::move(ctx.request));
  else
    co_return co_await Body(ctx.server, std::move(ctx.request), std::move(*args));
}

}  // namespace vantorel::server
