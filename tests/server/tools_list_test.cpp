// The tool surface as an MCP client sees it, over the real binary on stdio: the tools/list
// answer against the committed snapshot, and the argument-decoding errors of tools/call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sablewick/json.hpp"

#ifndef VTR_GOLDEN_DIR
#error "VTR_GOLDEN_DIR must name tests/golden"
#endif

namespace {

namespace json = boost::json;

// The binary as a child process talking newline-delimited JSON-RPC on its standard streams.
class StdioChild {
 public:
  StdioChild() {
    const char* binary = std::getenv("VTR_BINARY");
    if (binary == nullptr) throw std::runtime_error("VTR_BINARY is not set");
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      // Nothing is listening here: tools/list and decoding errors never reach the tracker.
      setenv("YOUTRACK_BASE_URL", "http://127.0.0.1:9", 1);
      setenv("YOUTRACK_TOKEN", "test-token", 1);
      unsetenv("VTR_TRANSPORT");
      execl(binary, binary, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  ~StdioChild() {
    close(to_child_);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10'000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    close(from_child_);
  }

  void send(const std::string& line) {
    const std::string data = line + "\n";
    if (write(to_child_, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
      throw std::runtime_error("write to child failed");
  }

  // The next line the child writes, waiting at most five seconds.
  std::string read_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{from_child_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
        throw std::runtime_error("no answer from the child");
      char chunk[65536];
      const ssize_t n = read(from_child_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("child closed its output");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Sends a request and returns the parsed answer with that id.
  json::object request(int id, const std::string& method, const std::string& params_json) {
    send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
         R"(","params":)" + params_json + "}");
    for (;;) {
      json::value v = json::parse(read_line());
      if (v.as_object().contains("id") && v.at("id") == json::value(id)) return v.as_object();
    }
  }

  void initialize() {
    request(0, "initialize",
            R"({"protocolVersion":"2025-11-25","capabilities":{},)"
            R"("clientInfo":{"name":"test","version":"1"}})");
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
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
