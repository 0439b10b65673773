// The tool router: one route per tool, keyed by the exact tool name. A route pairs the tool
// record that "tools/list" shows with the call adapter that runs a "tools/call".
//
// The program's routes are generated from the tool table (tool_routes.hpp), each with the call
// adapter of its tool (call_adapter.hpp). An adapter decodes the arguments when called; the rest
// of the call runs only once the dispatch awaits the awaitable it returns. That completes with
// the pretty JSON text of the answer (sent as one text content item) or an McpError (sent as the
// JSON-RPC error). The request's cancellation reaches it through the coroutine's cancellation
// state: a cancelled call is abandoned at its next suspension point.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <cstddef>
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
  std::string_view name;                                    // a fixed text of the tool table
  std::string_view description;                             // a fixed text of the tool table
  std::shared_ptr<const boost::json::object> input_schema;  // shared by every route of a type
};

// What the dispatch hands a call adapter for one "tools/call", by value.
struct CallContext {
  RequestContext request;
  const McpServer& server;  // outlives the call: the request's task holds the session
  std::string tool_name;
  std::optional<boost::json::object> arguments;  // none when absent or null
};

// A call's outcome: the pretty-printed JSON text of its answer, or an MCP error.
using CallOutcome = sablewick::Expected<std::string, McpError>;
using CallAdapter = boost::asio::awaitable<CallOutcome> (*)(CallContext);

struct ToolRoute {
  ToolRecord record;
  CallAdapter call;
};

class ToolRouter {
 public:
  // Registers a route. Names are unique; a name that breaks the MCP tool-name rule (1 to 128 of
  // A-Z a-z 0-9 _ - . with no "-" or "." at either end) is registered with a warning.
  void add(ToolRecord record, CallAdapter call);
  // Room for `routes` routes, so that the table takes no more than its routes need.
  void reserve(std::size_t routes) { routes_.reserve(routes); }

  // The route registered under exactly this name.
  const ToolRoute* find(std::string_view name) const;

  // Routes in registration order.
  const std::vector<ToolRoute>& routes() const { return routes_; }

 private:
  std::vector<ToolRoute> routes_;
};

// How the program entry obtains its router: tool_router() (tool_routes.hpp), or in tests a table
// of their own.
using ToolRouterFactory = ToolRouter (*)();

}  // namespace vantorel::server
