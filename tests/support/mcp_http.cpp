/*
 * Drives the MCP endpoint over HTTP in tests, opening a new connection for each POST. initialize
 * clears any session, posts initialize, keeps the mcp-session-id header and confirms with
 * notifications/initialized; later posts carry that id. request numbers calls from next_id_ and
 * expects a 200 whose event-stream body holds exactly one data event, which it parses as the
 * JSON-RPC reply.
 */
#include "support/mcp_http.hpp"

#include <boost/json/parse.hpp>
#include <stdexcept>

namespace vtr::test {

namespace json = boost::json;

// Collects the text after "data: " on each line. Lines end at "\n" only, so a "\r" before it stays
// in the data. For example, "event: m\ndata: {}\n\n" gives the single entry "{}".
std::vector<std::string> sse_data(std::string_view stream) {
  std::vector<std::string> data;
  while (!stream.empty()) {
    const auto end = stream.find('\n');
    const std::string_view line = stream.substr(0, end);
    if (line.starts_with("data: ")) data.emplace_back(line.substr(6));
    if (end == std::string_view::npos) break;
    stream.remove_prefix(end + 1);
  }
  return data;
}

std::string McpHttp::post_text(std::string_view body, std::string_view extra_headers) const {
  std::string text = "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
                     "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n";
  if (!session_.empty()) text += "Mcp-Session-Id: " + session_ + "\r\n";
  // extra_headers is spliced in as it stands before Content-Length, so each header must be a
  // complete line ending in CRLF.
  text += std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  text += body;
  return text;
}

HttpAnswer McpHttp::post(std::string_view body, std::string_view extra_headers) {
  RawClient client(port_);
  client.send(post_text(body, extra_headers));
  auto answer = client.read_response();
  // At most the first 200 bytes of the body go into the error message.
  if (!answer) throw std::runtime_error("no answer to " + std::string(body.substr(0, 200)));
  return std::move(*answer);
}

std::string McpHttp::initialize() {
  session_.clear();
  const HttpAnswer a =
      post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
           R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})");
  if (a.result_int() != 200)
    throw std::runtime_error("initialize: " + std::to_string(a.result_int()) + " " + a.body());
  session_ = std::string(a["mcp-session-id"]);
  const HttpAnswer ready = post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  if (ready.result_int() != 202)
    throw std::runtime_error("initialized: " + std::to_string(ready.result_int()));
  return session_;
}

json::object McpHttp::request(std::string_view method, std::string_view params_json) {
  // method is inserted without escaping, and params_json is spliced in as raw text, so it must be
  // a valid JSON value.
  const int id = next_id_++;
  const HttpAnswer a = post(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" +
                            std::string(method) + R"(","params":)" + std::string(params_json) + "}");
  const auto events = sse_data(a.body());
  if (a.result_int() != 200 || events.size() != 1)
    throw std::runtime_error(std::string(method) + ": " + std::to_string(a.result_int()) + " " + a.body());
  return json::parse(events[0]).as_object();
}

// name is inserted without escaping, and arguments_json must itself be JSON text.
json::object McpHttp::call_tool(std::string_view name, std::string_view arguments_json) {
  return request("tools/call", R"({"name":")" + std::string(name) + R"(","arguments":)" +
                                   std::string(arguments_json) + "}");
}

}  // namespace vtr::test
