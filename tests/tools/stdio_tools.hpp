// The real server binary over pipes, configured against a fake tracker, answering tool calls.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_server.hpp"
#include "support/process.hpp"

namespace vtr::test {

// The outcome of one tools/call: the result's text, or the JSON-RPC error.
struct ToolAnswer {
  bool ok = false;
  std::string text;  // the one text content item of a result
  std::int64_t code = 0;
  std::string message;
  bool error_has_data = false;
};

class StdioTools {
 public:
  // Starts the server with YOUTRACK_BASE_URL = `base_url` and performs the MCP handshake.
  explicit StdioTools(const std::string& base_url, Env extra = {});

  ToolAnswer call(std::string_view tool, std::string_view arguments_json = "{}",
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  Process& process() { return *p_; }

 private:
  std::unique_ptr<Process> p_;
  int next_id_ = 1;
};

// "METHOD target" of each recorded request, in order.
std::vector<std::string> request_lines(const FakeServer& srv);

// Answers 404 to every request of these methods: registered last, it hides earlier routes.
void reset_routes(FakeServer& srv);

// The compact form of a JSON text, members in their written order.
std::string compact(std::string_view json_text);

}  // namespace vtr::test
