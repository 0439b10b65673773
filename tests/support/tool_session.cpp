/*
 * Drives the server binary as a test client over its pipes. The constructor spawns it with the
 * tracker URL and any extra variables, sends initialize, waits for its result and then sends the
 * initialized notification, so calls can follow. call pairs send_call with receive under a fresh
 * id from last_id_. It counts up from 1 because the handshake used 0. receive skips lines without
 * an id and checks each answer's shape with non-fatal expectations. The free helpers summarize the
 * tracker's requests, turn every route into a 404 and put JSON text into one comparable form.
 */
#include "support/tool_session.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <stdexcept>
#include <utility>

namespace vtr::test {

namespace json = boost::json;

// Prints the result text when there is one and otherwise the error, so a gtest failure message
// shows whichever half the answer holds.
std::ostream& operator<<(std::ostream& os, const ToolAnswer& a) {
  if (a.text) return os << "result:\n" << *a.text;
  return os << "error " << a.code << ": " << a.message;
}

ToolSession::ToolSession(const std::string& tracker_url, Env extra) {
  // The entries of extra are applied after the tracker URL, one by one in their own order.
  Env env = with(server_env(), "YOUTRACK_BASE_URL", tracker_url);
  for (auto& [name, value] : extra) env = with(std::move(env), name, std::move(value));
  process_ = Process::spawn(binary_from_env("VTR_BINARY"), {{}, std::move(env), ""});
  process_->write_line(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"tools-test","version":"1"}}})");
  const auto line = process_->read_line();
  // A missing reply throws instead of failing softly, since no later call could be answered; the
  // child's stderr goes into the message.
  if (!line) throw std::runtime_error("no answer to initialize; stderr: " + process_->stderr_text());
  EXPECT_TRUE(json::parse(*line).as_object().contains("result")) << *line;
  // Sent only after the initialize result has been read; it carries no id, so no answer is
  // awaited.
  process_->write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

ToolSession::ToolSession(const FakeServer& tracker, Env extra) : ToolSession(tracker.url(), std::move(extra)) {}

ToolAnswer ToolSession::call(std::string_view tool, std::optional<std::string_view> arguments,
                             std::chrono::milliseconds timeout) {
  // Pre-increment makes the first call's id 1, distinct from the handshake's 0.
  const std::int64_t id = ++last_id_;
  send_call(id, tool, arguments);
  ToolAnswer answer = receive(timeout);
  // A null id means receive got no line in time or the output ended. Code -1 marks that case, so a
  // test that checks the error code fails instead of seeing 0.
  if (answer.id.is_null()) {
    ADD_FAILURE() << "no answer to " << tool << "; stderr: " << process_->stderr_text();
    answer.code = -1;
    return answer;
  }
  EXPECT_EQ(answer.id, id) << tool;
  return answer;
}

void ToolSession::send_call(const json::value& id, std::string_view tool,
                            std::optional<std::string_view> arguments) {
  json::object params{{"name", tool}};
  // The arguments text is parsed here, so malformed JSON throws from boost::json before anything
  // is written to the child.
  if (arguments) params["arguments"] = json::parse(*arguments);
  json::object request{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}};
  request["params"] = std::move(params);
  process_->write_line(json::serialize(request));
}

ToolAnswer ToolSession::receive(std::chrono::milliseconds timeout) {
  for (;;) {
    ToolAnswer answer;
    const auto line = process_->read_line(timeout);
    if (!line) return answer;
    const json::object reply = json::parse(*line).as_object();
    const json::value* id = reply.if_contains("id");
    if (id == nullptr) continue;  // a notification
    answer.id = *id;
    if (const auto* error = reply.if_contains("error")) {
      const json::object& e = error->as_object();
      // An error must hold exactly code and message; any further member, such as data, fails this
      // expectation.
      EXPECT_EQ(e.size(), 2u) << "an error holds only a code and a message: " << *line;
      answer.code = e.at("code").as_int64();
      answer.message = std::string(e.at("message").as_string());
      return answer;
    }
    // Without an error member, result must be present: at() throws otherwise, which ends the test.
    const json::object& result = reply.at("result").as_object();
    EXPECT_EQ(result.size(), 2u) << *line;
    EXPECT_EQ(result.at("isError"), false) << *line;
    const json::array& content = result.at("content").as_array();
    EXPECT_EQ(content.size(), 1u) << *line;
    EXPECT_EQ(content.at(0).at("type"), "text") << *line;
    answer.text = std::string(content.at(0).at("text").as_string());
    return answer;
  }
}

std::vector<std::string> received(const FakeServer& tracker) {
  std::vector<std::string> out;
  for (const auto& r : tracker.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

void reset_routes(FakeServer& tracker) {
  // The wildcard routes are registered after any earlier ones; requests are cleared too, so later
  // counts start from zero.
  for (const char* method : {"GET", "POST", "DELETE"}) tracker.on(method, "*", Response::text(404, "no route"));
  tracker.clear_requests();
}

// Parsing and serializing again drops whitespace, so two texts compare equal when they differ only
// in layout.
std::string compact(std::string_view json_text) { return json::serialize(json::parse(json_text)); }

}  // namespace vtr::test
