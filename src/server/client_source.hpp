// Where the tool calls of an McpServer get their tracker client, and with it their rights.
//
// The stdio transport holds the one shared client of the process (`SingleUser`); the http
// transport builds a client per call for the signed-in caller (`MultiUser`), through the state
// that the HTTP service implements behind `MultiUserState`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <variant>

#include "sablewick/expected.hpp"
#include "server/mcp_error.hpp"
#include "server/request_context.hpp"
#include "tools/tool_context.hpp"

namespace vantorel::server {

// A shared handle to one tracker client (tools/tool_context.hpp).
using TrackerClientHandle = tools::TrackerClientHandle;

// The shared state of the http transport as the client resolution sees it. The HTTP service's
// `AppState` implements it: it finds the caller's `Principal` in the request's extensions,
// loads (and when due refreshes) the caller's Hub token and builds a client for this call.
class MultiUserState {
 public:
  virtual ~MultiUserState() = default;
  // -32600 "no authenticated principal on the request", or -32603 "resolving user client: "
  // followed by the outermost text of the cause.
  virtual boost::asio::awaitable<sablewick::Expected<TrackerClientHandle, McpError>> client_for(
      const RequestContext& ctx) const = 0;
};

// The one local user of the stdio transport: the process acts for whoever started it, so its
// calls may also read local files.
struct SingleUser {
  TrackerClientHandle client;
};

// The remote callers of the http transport: each call gets the caller's own client, and nothing
// on the service's machine is theirs to read.
struct MultiUser {
  std::shared_ptr<const MultiUserState> state;
};

using ClientSource = std::variant<SingleUser, MultiUser>;

class McpServer;

// The tracker client of this call: the shared one of SingleUser (no failure), or the caller's
// own from MultiUser (its error unchanged).
boost::asio::awaitable<sablewick::Expected<TrackerClientHandle, McpError>> client_for_request(
    const McpServer& server, const RequestContext& ctx);

// What a caller of this source may do (tools/tool_context.hpp).
tools::CallerRights caller_rights(const ClientSource& source);

// Builds the one client of the stdio transport from the base URL and token texts as read.
TrackerClientHandle make_tracker_client(std::string base_url, std::string token);

}  // namespace vantorel::server
