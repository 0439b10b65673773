// Where the tool calls of an McpServer get their tracker client.
//
// The stdio transport holds the one shared client of the process (`SingleUser`); the http
// transport builds a client per call for the signed-in caller (`MultiUser`), through the state
// that the HTTP service implements behind `MultiUserState`.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <variant>

#include "sablewick/expected.hpp"
#include "server/mcp_error.hpp"
#include "server/request_context.hpp"

namespace sablewick::client {
class TrackerClient;
}

namespace vantorel::server {

using TrackerClientHandle = std::shared_ptr<const sablewick::client::TrackerClient>;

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

struct SingleUser {
  TrackerClientHandle client;
};

struct MultiUser {
  std::shared_ptr<const MultiUserState> state;
};

using ClientSource = std::variant<SingleUser, MultiUser>;

class McpServer;

// The first step of every tool body: the tracker client of this call.
boost::asio::awaitable<sablewick::Expected<TrackerClientHandle, McpError>> client_for_request(
    const McpServer& server, const RequestContext& ctx);

// Builds the one client of the stdio transport from the base URL and token texts as read.
TrackerClientHandle make_tracker_client(std::string base_url, std::string token);

}  // namespace vantorel::server
