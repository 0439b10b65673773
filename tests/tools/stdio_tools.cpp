/*
 * Drives the real server binary, named by VTR_BINARY, as a child process that exchanges lines over
 * its standard input and output. The constructor points the binary at a tracker through
 * YOUTRACK_BASE_URL plus any extra variables, then completes the MCP initialize handshake. After
 * that, call sends JSON-RPC tools/call requests and reads lines until the answer with the matching
 * id arrives. The remaining helpers flatten a fake server's recorded requests, route every GET,
 * POST and DELETE to 404, and re-serialize JSON compactly.
 */
#include "tools/stdio_tools.hpp"

#include <gtest/gtest.h>

namespace vtr::test {

namespace json = boost::json;

StdioTools::StdioTools(const std::string& base_url, Env extra) {
  Env env = with(server_env(), "YOUTRACK_BASE_URL", base_url);
  for (auto& [k, v] : extra) env = with(std::move(env), k, v);
  p_ = Process::spawn(binary_from_env("VTR_BINARY"), {{}, std::move(env), ""});
  p_->write_line(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"tools-test","version":"1"}}})");
  // Only the arrival of the initialize answer is checked, not its content, and the initialized
  // notification is sent after it.
  auto line = p_->read_line();
  if (!line) throw std::runtime_error("no answer to initialize; stderr: " + p_->stderr_text());
  p_->write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

ToolAnswer StdioTools::call(std::string_view tool, std::string_view arguments_json,
                            std::chrono::milliseconds timeout) {
  // Ids start at 1 because 0 went to initialize, so every call has its own id to match.
  const int id = next_id_++;
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                     R"(,"method":"tools/call","params":{"name":")" + std::string(tool) +
                     R"(","arguments":)" + std::string(arguments_json) + "}}";
  p_->write_line(line);
  for (;;) {
    auto got = p_->read_line(timeout);
    // On timeout or end of output the failure is recorded without stopping the test, and a default
    // answer with ok false is returned.
    if (!got) {
      ADD_FAILURE() << "no answer to " << tool << "; stderr: " << p_->stderr_text();
      return {};
    }
    auto msg = json::parse(*got).as_object();
    if (!msg.contains("id") || msg["id"] != id) continue;  // a notification or another answer
    ToolAnswer a;
    if (auto* err = msg.if_contains("error")) {
      auto& e = err->as_object();
      a.code = e.at("code").as_int64();
      a.message = e.at("message").as_string().c_str();
      a.error_has_data = e.contains("data");
      return a;
    }
    auto& content = msg.at("result").at("content").as_array();
    // Results are expected to hold exactly one content item, whose text becomes the answer.
    EXPECT_EQ(content.size(), 1u);
    a.ok = true;
    a.text = content.at(0).at("text").as_string().c_str();
    return a;
  }
}

std::vector<std::string> request_lines(const FakeServer& srv) {
  std::vector<std::string> out;
  for (const auto& r : srv.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

void reset_routes(FakeServer& srv) {
  for (const char* m : {"GET", "POST", "DELETE"}) srv.on(m, "*", Response::text(404, "no route"));
  srv.clear_requests();
}

std::string compact(std::string_view json_text) {
  return json::serialize(json::parse(json_text));
}

}  // namespace vtr::test
