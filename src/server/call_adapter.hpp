// The call adapter of a tool: the seam between the dispatch and a tool body.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "server/mcp_error.hpp"
#include "server/tool_router.hpp"
#include "tools/common_args.hpp"
#include "tools/tool_args.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_outcome.hpp"

namespace vantorel::server {

// A decoded call waiting for its caller's context: starts the tool body with that context and
// the decoded arguments it holds.
using PendingBody = std::function<boost::asio::awaitable<tools::ToolOutcome>(tools::ToolContext)>;

// Steps 2 and 3 below, the same for every tool, so compiled once: resolves the caller's tracker
// client (client_for_request) and rights (caller_rights), answers the resolution's error
// unchanged, else awaits the body with them and passes its outcome on (a body's error keeps its
// code and message).
boost::asio::awaitable<CallOutcome> run_decoded_call(CallContext ctx, PendingBody body);

// The answer of a call whose arguments did not decode.
boost::asio::awaitable<CallOutcome> refuse_call(McpError error);

// The call adapter of one tool, in this order:
//   1. decodes `arguments` (none counts as an empty object) into Args, at once, inside the
//      dispatch's call; a failure answers -32602 "failed to deserialize parameters: ..." and
//      nothing else happens;
//   2. resolves the caller's tracker client and rights; its error is the answer, and the body
//      never starts;
//   3. runs the body with that context and the decoded value.
// So every check a body makes of its arguments comes after the client resolution, and a call
// without an authenticated caller is refused as such whatever its arguments (once they decode).
// Nothing of steps 2 and 3 runs until the dispatch awaits the result.
template <class Args, auto Body>
boost::asio::awaitable<CallOutcome> call_adapter(CallContext ctx) {
  auto args = tools::decode_args<Args>(ctx.arguments ? std::move(*ctx.arguments) : boost::json::object());
  if (!args)
    return refuse_call(McpError::invalid_params("failed to deserialize parameters: " + args.error().message));
  PendingBody body;
  if constexpr (std::is_same_v<Args, tools::NoArgs>)
    body = [](tools::ToolContext tool) { return Body(std::move(tool)); };
  else
    body = [args = std::move(*args)](tools::ToolContext tool) mutable {
      return Body(std::move(tool), std::move(args));
    };
  return run_decoded_call(std::move(ctx), std::move(body));
}

}  // namespace vantorel::server
