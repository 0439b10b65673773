// Speaking MCP over streamable HTTP to a server under test on loopback, as a client does: one POST
// per message with the bearer token, Accept and Content-Type, the session id once there is one,
// and answers read from their event stream.
//
//   McpHttp mcp(port, "access-token");
//   mcp.initialize();                                  // remembers the session id
//   json::object listed = mcp.request("tools/list");   // the JSON-RPC answer
#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_http.hpp"

namespace vtr::test {

// The `data:` fields of an event stream's events, in order.
std::vector<std::string> sse_data(std::string_view stream);

class McpHttp {
 public:
  McpHttp(unsigned short port, std::string token) : port_(port), token_(std::move(token)) {}

  // The text of a POST of `body` to /mcp (Host localhost, the token, both media types, the
  // session id when known), with the extra header lines (each ending in "\r\n").
  std::string post_text(std::string_view body, std::string_view extra_headers = "") const;
  // Sends it on a new connection; the whole answer.
  HttpAnswer post(std::string_view body, std::string_view extra_headers = "");

  // "initialize", then "notifications/initialized"; the session id (also remembered).
  std::string initialize();
  // A request with the next id; the JSON-RPC answer in the stream's one event.
  boost::json::object request(std::string_view method, std::string_view params_json = "{}");
  boost::json::object call_tool(std::string_view name, std::string_view arguments_json);

  const std::string& session() const { return session_; }
  void set_session(std::string session) { session_ = std::move(session); }
  void set_token(std::string token) { token_ = std::move(token); }
  unsigned short port() const { return port_; }

 private:
  unsigned short port_;
  std::string token_;
  std::string session_;
  int next_id_ = 1;
};

}  // namespace vtr::test
