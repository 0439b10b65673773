// A tool session against the real binary: the program is started over pipes with a (fake)
// tracker as its tracker, the MCP handshake is made, and each tool call answers either the
// result's text or the JSON-RPC error's code and message.
//
//   FakeServer tracker;
//   ToolSession tools{tracker};
//   tracker.on("GET", "/api/issues/P-1/comments*", Response::json(200, "[]"));
//   const ToolAnswer a = tools.call("list_comments", R"({"issue_id":"P-1"})");
//   EXPECT_EQ(received(tracker), ...);
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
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

// The answer to one tools/call. Its shape is checked as it is read: a result holds exactly one
// text content item and "isError": false; an error holds a code and a message and nothing else.
struct ToolAnswer {
  boost::json::value id;            // the id the answer carries
  std::optional<std::string> text;  // the one text content of a successful result
  std::int64_t code = 0;            // the JSON-RPC error, when the call failed
  std::string message;

  bool ok() const { return text.has_value(); }
};

std::ostream& operator<<(std::ostream& os, const ToolAnswer& a);

class ToolSession {
 public:
  // Starts the server with YOUTRACK_BASE_URL = `tracker_url` (and the test token), `extra`
  // setting or replacing further variables, and performs the MCP handshake.
  explicit ToolSession(const std::string& tracker_url, Env extra = {});
  explicit ToolSession(const FakeServer& tracker, Env extra = {});

  // One call, answered. `arguments` is the JSON text of the arguments object; none leaves the
  // member out of the request.
  ToolAnswer call(std::string_view tool, std::optional<std::string_view> arguments = "{}",
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // The two halves of a call, for calls that overlap or are cancelled.
  void send_call(const boost::json::value& id, std::string_view tool,
                 std::optional<std::string_view> arguments = "{}");
  // The next answer, notifications skipped; an answer with no id when none came in time.
  ToolAnswer receive(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  Process& process() { return *process_; }

 private:
  std::unique_ptr<Process> process_;
  std::int64_t last_id_ = 0;
};

// The targets the tracker received, in order, as "METHOD target".
std::vector<std::string> received(const FakeServer& tracker);

// Answers 404 to every request: registered last, it hides earlier routes. Forgets the requests.
void reset_routes(FakeServer& tracker);

// The compact form of a JSON text, members in their written order.
std::string compact(std::string_view json_text);

}  // namespace vtr::test
