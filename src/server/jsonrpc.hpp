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

// A request id: a JSON string or a JSON number, kept as JSON text so that it goes back exactly
// as the client wrote it. A number is never rounded and keeps its form (`-0`, `1.0`,
// `18446744073709551616`, `1e400` come back as they came): read as a double, `1e400` would be
// infinite and written back as a token that is not JSON at all.
class Id {
 public:
  // A string id, from its content.
  static Id string(std::string_view content);
  // A number id, from the number's text as it stood in the message (valid JSON number syntax).
  static Id number(std::string_view text);

  // The id's JSON text, written into an answer as it stands.
  const std::string& json() const { return json_; }

  // What identifies the request, e.g. for cancellation: one key per JSON string, and one per
  // numeric value, however the number is spelt (`1e400` and `1E+400`, `2.5` and `25e-1`, `-0`
  // and `0` are the same id). A string never shares a key with a number.
  std::string key() const;

 private:
  Id(std::string json, bool is_string) : json_(std::move(json)), is_string_(is_string) {}

  std::string json_;
  bool is_string_ = false;
};

struct Request {
  Id id;
  std::string method;
  std::optional<boost::json::object> params;  // none when absent or null
};

struct Notification {
  std::string method;
  std::optional<boost::json::object> params;
  // `params.requestId` when it is a string or a number: the request that
  // "notifications/cancelled" names, read with the same care as a request's own id.
  std::optional<Id> request_id;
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
