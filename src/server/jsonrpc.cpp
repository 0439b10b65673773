#include "server/jsonrpc.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serializer.hpp>

namespace vantorel::server::jsonrpc {

namespace json = boost::json;

namespace {

Malformed invalid(std::string detail, std::optional<Id> id = std::nullopt) {
  return {McpError::invalid_request("Invalid Request: " + std::move(detail)), std::move(id)};
}

bool valid_id(const json::value& v) { return v.is_string() || v.is_number(); }

// The compact text of a message, in a string of exactly its size with room for the line feed
// that the stdio transport adds. An answer may carry a whole attachment: a text grown while it
// is written (as json::serialize grows it) would take up to twice its size, and three times
// while it grows. A message longer than the scratch buffer is therefore written twice: once to
// learn its size, once into its place.
std::string serialize_message(const json::object& message) {
  json::serializer writer;
  writer.reset(&message);
  char scratch[16 * 1024];
  const json::string_view first = writer.read(scratch, sizeof scratch);
  std::string text;
  if (writer.done()) {
    text.reserve(first.size() + 1);
    text.append(first.data(), first.size());
    return text;
  }
  std::size_t size = first.size();
  while (!writer.done()) size += writer.read(scratch, sizeof scratch).size();
  text.reserve(size + 1);
  text.resize(size);
  writer.reset(&message);
  std::size_t written = 0;
  while (!writer.done() && written < size)
    written += writer.read(text.data() + written, size - written).size();
  return text;
}

}  // namespace

Message decode(std::string_view text) {
  json::parse_options options;
  options.max_depth = kMaxDepth;
  std::error_code ec;
  json::value parsed = json::parse(text, ec, {}, options);
  if (ec) return Malformed{{McpError::kParseError, "Parse error: " + ec.message()}, std::nullopt};

  json::object* obj = parsed.if_object();
  if (obj == nullptr) return invalid("expected a JSON object");

  std::optional<Id> id;
  const json::value* id_value = obj->if_contains("id");
  if (id_value != nullptr && valid_id(*id_value)) id = *id_value;

  const json::value* version = obj->if_contains("jsonrpc");
  if (version == nullptr || !version->is_string() || version->get_string() != "2.0")
    return invalid("`jsonrpc` must be \"2.0\"", id);

  const json::value* method = obj->if_contains("method");
  if (method == nullptr) {
    if (id && (obj->contains("result") || obj->contains("error"))) return Response{};
    return invalid("missing `method`", id);
  }
  if (!method->is_string()) return invalid("`method` must be a string", id);
  if (id_value != nullptr && !id) return invalid("`id` must be a string or a number");

  std::optional<json::object> params;
  if (json::value* p = obj->if_contains("params"); p != nullptr && !p->is_null()) {
    if (p->is_object()) {
      params = std::move(p->get_object());
    } else if (id) {
      // JSON-RPC allows positional params; MCP names every parameter.
      return Malformed{McpError::invalid_params("Invalid params: `params` must be an object"), id};
    }
    // A notification is never answered; with unusable params it simply carries none.
  }

  std::string name(method->get_string());
  if (id) return Request{std::move(*id), std::move(name), std::move(params)};
  return Notification{std::move(name), std::move(params)};
}

std::string encode_result(const Id& id, json::object result) {
  json::object message;
  message.reserve(3);
  message.emplace("jsonrpc", "2.0");
  message.emplace("id", id);
  message.emplace("result", std::move(result));
  return serialize_message(message);
}

std::string encode_error(const std::optional<Id>& id, const McpError& error) {
  json::object message;
  message.reserve(3);
  message.emplace("jsonrpc", "2.0");
  // An id that could not be read is left out, as the MCP schema's error response allows.
  if (id) message.emplace("id", *id);
  json::object body;
  body.emplace("code", error.code);
  body.emplace("message", error.message);
  message.emplace("error", std::move(body));
  return serialize_message(message);
}

}  // namespace vantorel::server::jsonrpc
