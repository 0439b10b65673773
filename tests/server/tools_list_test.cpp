// The tool surface as an MCP client sees it, over the real binary on stdio: the tools/list
// answer against the committed snapshot, and the argument-decoding errors of tools/call.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sablewick/json_record.hpp"
#include "support/process.hpp"

#ifndef VTR_GOLDEN_DIR
#error "VTR_GOLDEN_DIR must name tests/golden"
#endif

namespace {

namespace json = boost::json;

// The binary as an MCP client runs it: newline-delimited JSON-RPC on its standard streams.
// Nothing listens at the tracker URL of server_env(): tools/list and decoding errors never
// reach the tracker.
class StdioChild {
 public:
  StdioChild()
      : p_(vtr::test::Process::spawn(vtr::test::binary_from_env("VTR_BINARY"),
                                     {{}, vtr::test::server_env(), ""})) {}

  // Sends a request and returns the parsed answer with that id.
  json::object request(int id, const std::string& method, const std::string& params_json) {
    p_->write_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
                   R"(","params":)" + params_json + "}");
    for (;;) {
      const auto line = p_->read_line();
      if (!line) throw std::runtime_error("no answer to " + method);
      json::value v = json::parse(*line);
      if (v.as_object().contains("id") && v.at("id") == json::value(id)) return v.as_object();
    }
  }

  void initialize() {
    request(0, "initialize",
            R"({"protocolVersion":"2025-11-25","capabilities":{},)"
            R"("clientInfo":{"name":"test","version":"1"}})");
    p_->write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

 private:
  std::unique_ptr<vtr::test::Process> p_;
};

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(ToolsList, MatchesSnapshotByteForByte) {
  StdioChild child;
  child.initialize();
  const json::object answer = child.request(1, "tools/list", "{}");
  ASSERT_TRUE(answer.contains("result")) << json::serialize(answer);
  const std::string listed = sablewick::json::to_pretty(answer.at("result"));
  const std::string golden = read_file(std::string(VTR_GOLDEN_DIR) + "/tools_list.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(listed, golden);
}

struct CallCase {
  const char* tool;
  const char* arguments;  // the "arguments" member as written, or nullptr to leave it out
  const char* message;    // the -32602 message
};

const CallCase kCallCases[] = {
    {"get_issue", nullptr, "failed to deserialize parameters: missing field `issue_id`"},
    {"get_issue", "null", "failed to deserialize parameters: missing field `issue_id`"},
    {"get_issue", R"({"issueId":"P-1"})", "failed to deserialize parameters: missing field `issue_id`"},
    {"get_issue", R"({"issue_id":42})",
     "failed to deserialize parameters: invalid type: integer `42`, expected a string"},
    {"search_issues", R"({"top":-1})",
     "failed to deserialize parameters: invalid value: integer `-1`, expected u32"},
    {"add_work_item", R"({"minutes":"30"})",
     "failed to deserialize parameters: invalid type: string \"30\", expected u32"},
    {"get_issue_timeline", R"({"issue_ids":"PROJ-1"})",
     "failed to deserialize parameters: invalid type: string \"PROJ-1\", expected a sequence"},
    {"list_project_states", R"({})", "failed to deserialize parameters: missing field `short_name`"},
    {"get_user", nullptr, "failed to deserialize parameters: missing field `login`"},
};

TEST(ToolsCall, ArgumentDecodingErrors) {
  StdioChild child;
  child.initialize();
  int id = 10;
  for (const auto& c : kCallCases) {
    std::string params = std::string(R"({"name":")") + c.tool + "\"";
    if (c.arguments) params += std::string(R"(,"arguments":)") + c.arguments;
    params += "}";
    const json::object answer = child.request(++id, "tools/call", params);
    ASSERT_TRUE(answer.contains("error")) << params << " -> " << json::serialize(answer);
    const json::object& error = answer.at("error").as_object();
    EXPECT_EQ(error.at("code"), -32602) << params;
    EXPECT_EQ(error.at("message").as_string(), c.message) << params;
    EXPECT_FALSE(error.contains("data")) << params;
  }
}

}  // namespace
