// MCP over streamable HTTP on /mcp (MCP 2025-11-25 transports), behind the bearer guard.
//
// Every request is checked first against the Host allow-list (403 "Forbidden: Host header is not
// allowed"), then the Origin allow-list (a request without Origin passes; 403 "Forbidden: Origin
// header is not allowed"), then its method (405 with allow "GET, POST, DELETE"). The rest of the
// path below /mcp plays no part.
//
// POST carries one JSON-RPC message. Accept must admit application/json and text/event-stream
// (406), Content-Type must be application/json (415), an MCP-Protocol-Version header, when sent,
// must name a known version (400), and the body must be JSON (400 with a -32700 error) and one
// well-formed message (400 with its error). "initialize" without a session creates one and is
// answered with its id in Mcp-Session-Id (a failed initialize creates none); any other message
// needs the Mcp-Session-Id of a live session of the caller (400 without one, 404 for an unknown,
// ended or expired one, or another user's). A notification or a response is answered 202 with no
// body ("notifications/cancelled" cancels the named request, which then gets no answer); a request is
// answered 200 with an event stream: "retry: 3000", then one `data:` event with the answer, then
// the end of the stream. A request whose answer is ready within `answer_wait` gets that stream in
// one piece; a longer one gets the head at once and a keep-alive comment every
// `keep_alive_interval` while it runs.
//
// A session belongs to the user who opened it (the `user_id` of the Principal of its
// "initialize"): a request for it under another user's token gets the 404 of an unknown session
// and leaves it as it was, not even in use. A user holds at most `sessions_per_user` live
// sessions; opening one more ends that user's least recently used session (404 from then on, its
// standing streams end), and nobody else's.
//
// Calls of one session run concurrently, each as a task of its own on the worker of the
// connection that carried it. Each call's context carries the parts of its own HTTP request (with
// the Principal the guard put there), never anything of the session's. A client that goes away
// while its call runs does not cancel it (the transport rules tell clients to cancel with a
// notification): the call runs to its end and its answer is dropped, since there is no stream to
// resume.
//
// GET with a live session opens a standing stream: "retry: 3000", then only keep-alive comments,
// until the client leaves, the session ends (DELETE, expiry, the cap) or the server shuts down.
// DELETE ends the session (200): its standing streams end; calls already running finish and are
// answered. The errors of the transport itself are JSON-RPC error responses without an id.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/mcp_server.hpp"
#include "server/tool_router.hpp"
#include "server/tool_routes.hpp"
#include "web/http/http_handler.hpp"
#include "web/mcp/mcp_request_checks.hpp"
#include "web/mcp/mcp_sessions.hpp"
#include "web/mod/app_state.hpp"

namespace vantorel::web {

struct McpServiceSettings {
  // The tool routes of every session's server.
  server::ToolRouterFactory make_router = &server::tool_router;
  std::chrono::steady_clock::duration session_idle_limit = std::chrono::hours(1);
  // The live sessions one user may hold; opening one more ends that user's least recently used
  // one. Clients that each keep a session (editors, agents, browser tabs) stay far below it.
  std::size_t sessions_per_user = 256;
  std::chrono::steady_clock::duration keep_alive_interval = std::chrono::seconds(15);
  // How long a request's answer is awaited before the head of its stream goes out.
  std::chrono::steady_clock::duration answer_wait = std::chrono::seconds(1);
};

// Makes the server of each new session.
using McpServerFactory = std::function<std::shared_ptr<const server::McpServer>()>;

// The server of a new session: the tool router built once from `make_router`, and the MultiUser client
// source holding a share of `state` (the caller's client is built per call from the request).
McpServerFactory mcp_session_factory(std::shared_ptr<const AppState> state,
                                     server::ToolRouterFactory make_router);

class McpTransport {
 public:
  McpTransport(std::string_view public_base_url, McpServerFactory make_server, McpServiceSettings settings);

  // The answer to one request to /mcp (or below) that the bearer guard admitted.
  static boost::asio::awaitable<Response> serve(std::shared_ptr<McpTransport> self, Request& request);

 private:
  boost::asio::awaitable<Response> post(Request& request);
  boost::asio::awaitable<Response> initialize(McpSessions::Owner caller, server::jsonrpc::Request rpc,
                                              Request& request);
  boost::asio::awaitable<Response> call(McpSessions::Use use, server::jsonrpc::Request rpc, Request& request);
  boost::asio::awaitable<Response> get(Request& request);
  Response end_session(const Request& request);

  const std::vector<std::string> hosts_;
  const std::optional<AllowedOrigin> origin_;
  const McpServerFactory make_server_;
  const McpServiceSettings settings_;
  McpSessions sessions_;
};

}  // namespace vantorel::web
