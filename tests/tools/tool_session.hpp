// A tool session against the real binary: the program is started over pipes with the fake
// tracker as its tracker, the MCP handshake is made, and each tool call answers either the
// result text or the error's code and message.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_server.hpp"
#include "support/process.hpp"

namespace vtr::test {

struct ToolAnswer {
  std::optional<std::string> text;  // the one text content of a successful result
  std::int64_t code = 0;            // the JSON-RPC error, when the call failed
  std::string message;

  bool ok() const { return text.has_value(); }
};

inline std::ostream& operator<<(std::ostream& os, const ToolAnswer& a) {
  if (a.text) return os << "result:\n" << *a.text;
  return os << "error " << a.code << ": " << a.message;
}

class ToolSession {
 public:
  explicit ToolSession(const FakeServer& tracker, std::string token = "perm:tools-token")
      : process_(Process::spawn(binary_from_env("VTR_BINARY"), {{},
                                                                {{"YOUTRACK_BASE_URL", tracker.url() + "/"},
                                                                 {"YOUTRACK_TOKEN", std::move(token)},
                                                                 {"NO_COLOR", "1"}},
                                                                ""})) {
    process_->write_line(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
        R"("capabilities":{},"clientInfo":{"name":"tools-test","version":"1"}}})");
    auto line = process_->read_line();
    EXPECT_TRUE(line) << process_->stderr_text();
    process_->write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

  // `arguments` is the JSON text of the call's arguments object.
  ToolAnswer call(std::string_view tool, std::string_view arguments) {
    const std::int64_t id = ++last_id_;
    boost::json::object params;
    params["name"] = tool;
    params["arguments"] = boost::json::parse(arguments);
    boost::json::object request{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}};
    request["params"] = std::move(params);
    process_->write_line(boost::json::serialize(request));

    ToolAnswer answer;
    auto line = process_->read_line();
    if (!line) {
      ADD_FAILURE() << "no answer to " << tool << "; stderr: " << process_->stderr_text();
      answer.code = -1;
      return answer;
    }
    const auto reply = boost::json::parse(*line).as_object();
    EXPECT_EQ(reply.at("id"), id);
    if (const auto* error = reply.if_contains("error")) {
      const auto& e = error->as_object();
      EXPECT_FALSE(e.contains("data")) << *line;
      answer.code = e.at("code").as_int64();
      answer.message = std::string(e.at("message").as_string());
      return answer;
    }
    const auto& result = reply.at("result").as_object();
    const auto& content = result.at("content").as_array();
    EXPECT_EQ(content.size(), 1u) << *line;
    EXPECT_EQ(result.at("isError"), false) << *line;
    answer.text = std::string(content.at(0).at("text").as_string());
    return answer;
  }

 private:
  std::unique_ptr<Process> process_;
  std::int64_t last_id_ = 0;
};

// The targets the tracker received, in order, as "METHOD target".
inline std::vector<std::string> received(const FakeServer& tracker) {
  std::vector<std::string> out;
  for (const auto& r : tracker.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

}  // namespace vtr::test
