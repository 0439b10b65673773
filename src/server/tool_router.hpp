// The tool router: one route per tool, keyed by the exact tool name. A route pairs the tool
// record that "tools/list" shows with the call adapter that runs a "tools/call".
//
// Call adapters are generated from the tool table (server/call_adapter.hpp): each decodes
// `ctx.arguments` (an empty object when absent) into the tool's argument type, answers -32602
// "failed to deserialize parameters: ..." when that fails, and otherwise awaits the tool body.
//
// Being a coroutine, nothing of it runs until the dispatch awaits it. The body completes with
// the pretty JSON text of its answer (sent as one text content item) or an McpError (sent as
// the JSON-RPC error). The request's cancellation reaches the body through the coroutine's
// cancellation state: a cancelled call is abandoned at its next suspension point.
//
// GCC 12 destroys brace-initialised temporaries of a co_await expression twice: build such
// arguments as named values first (`Args a{...}; co_await body(std::move(a));`).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sablewick/expected.hpp"
#include "server/mcp_error.hpp"
#include "server/request_context.hpp"

namespace vantorel::server {

class McpServer;

// The tool record as listed: exactly "name", "description" and "inputSchema".
struct ToolRecord {
  std::string_view name;         // a fixed text of the tool table
  std::string_view description;  // a fixed text of the tool table
  std::shared_ptr<const boost::json::object> input_schema;  // shared by every route of a type
};

// What the dispatch hands a call adapter for one "tools/call", by value.
struct CallContext {
  RequestContext request;
  const McpServer& server;  // outlives the call: the request's task holds the session
  std::string tool_name;
  std::optional<boost::json::object> arguments;  // none when absent or null
};

// A body's outcome: the pretty-printed JSON text of its answer, or an MCP error.
using ToolOutcome = sablewick::Expected<std::string, McpError>;
using CallAdapter = boost::asio::awaitable<ToolOutcome> (*)(CallContext);

struct ToolRoute {
  ToolRecord record;
  CallAdapter call;
};

class ToolRouter {
 public:
  // Registers a route. Names are unique; a name that breaks the MCP tool-name rule (1 to 128 of
  // A-Z a-z 0-9 _ - . with no "-" or "." at either end) is registered with a warning.
  void add(ToolRecord record, CallAdapter call);

  // The route registered under exactly this name.
  const ToolRoute* find(std::string_view name) const;

  // Routes in registration order.
  const std::vector<ToolRoute>& routes() const { return routes_; }

 private:
  std::vector<ToolRoute> routes_;
};

// Builds the router of every tool of the program, in the order of the tool table.
ToolRouter tool_router();

// How the program entry obtains a router; tests substitute a table of their own.
using ToolRouterFactory = ToolRouter (*)();

}  // namespace vantorel::server
