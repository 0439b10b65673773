// JSON-RPC 2.0 framing of MCP messages: decoding one incoming message text into what it is, and
// encoding answers in compact form (one line, no line break inside).
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/mcp_error.hpp"

namespace vantorel::server::jsonrpc {

// Nesting deeper than this is refused as a parse error; MCP messages are shallow.
inline constexpr unsigned kMaxDepth = 64;

// A request id exactly as the client sent it: a JSON string or number.
using Id = boost::json::value;

struct Request {
  Id id;
  std::string method;
  std::optional<boost::json::object> params;  // none when absent or null
};

struct Notification {
  std::string method;
  std::optional<boost::json::object> params;
};

// A result or error sent by the client; this server sends no requests, so it is ignored.
struct Response {};

// Anything that is not a well-formed message: answered with this error, under the id when one
// could be read.
struct Malformed {
  McpError error;
  std::optional<Id> id;
};

using Message = std::variant<Request, Notification, Response, Malformed>;

Message decode(std::string_view text);

std::string encode_result(const Id& id, boost::json::object result);
std::string encode_error(const std::optional<Id>& id, const McpError& error);

}  // namespace vantorel::server::jsonrpc
