// MCP over stdio against the real binary: the handshake, every dispatch row, bad input, the
// call path (with the toolbox build, whose tools have known behaviour), cancellation, request ids
// of every form, a client that stops reading and the interrupt signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <set>
#include <thread>

#include "support/process.hpp"

namespace {

using namespace vtr::test;
namespace json = boost::json;

constexpr const char* kInstructions =
    "Vantorel server. Tools to search and manage issues (get/create/update/delete, apply commands "
    "to change state/assignee/priority/tags, activity history, custom fields, attachments "
    "(list/upload/download/delete), link types), comments, time-tracking work items, projects "
    "(states, VCS), knowledge base articles, agile boards and sprints, and users. Configured via "
    "YOUTRACK_BASE_URL and YOUTRACK_TOKEN.";

// Builds an initialize request line. `id` is spliced in as raw JSON text, so pass "1" for a number
// id or "\"v\"" for a string id. `version` goes inside quotes without escaping, so it must hold no
// quote or backslash.
std::string initialize(const std::string& id, const std::string& version) {
  return R"({"jsonrpc":"2.0","id":)" + id +
         R"(,"method":"initialize","params":{"protocolVersion":")" + version +
         R"(","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
}

// One spawned server process per Client, talked to line by line. Tests never share a Client, so no
// state of one server run leaks into another test.
class Client {
 public:
  // `binary_env` names the environment variable that holds the binary's path: the plain server, or
  // the toolbox build with echo/fail/sleep. The Backlog tests pass `hold_stdout` true, leave the
  // server's output unread, and later call resume_stdout.
  explicit Client(const char* binary_env = "VTR_BINARY", Env env = server_env(), bool hold_stdout = false)
      : p_(Process::spawn(binary_from_env(binary_env), {{}, std::move(env), "", hold_stdout})) {}

  Process& process() { return *p_; }
  void send(std::string_view line) { p_->write_line(line); }
  // `timeout` is no limit of the server's speed: it only keeps a broken test from hanging.
  json::object recv(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto line = p_->read_line(timeout);
    // A missing answer is recorded as a non-fatal failure together with the server's stderr, and
    // an empty object comes back, so the test goes on to its next checks instead of stopping here.
    if (!line) {
      ADD_FAILURE() << "no answer; stderr: " << p_->stderr_text();
      return {};
    }
    return json::parse(*line).as_object();
  }
  // Takes the next output line as the answer to this request. That holds only while no other
  // answer is pending, so tests with calls in flight match answers by id instead.
  json::object call(std::string_view line) {
    send(line);
    return recv();
  }
  // An ASSERT inside a void helper returns only from handshake, not from the test. The initialized
  // notification gets no answer, so nothing is read after it.
  void handshake() {
    auto answer = call(initialize("0", "2025-11-25"));
    ASSERT_TRUE(answer.contains("result")) << json::serialize(answer);
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

 private:
  std::unique_ptr<Process> p_;
};

json::value parse(std::string_view text) { return json::parse(text); }

// A ping before initialize is answered normally, so ping is allowed ahead of the handshake.
TEST(Handshake, PingFirstThenInitializeWithIdentity) {
  Client c;
  EXPECT_EQ(c.call(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"),
            parse(R"({"jsonrpc":"2.0","id":"p","result":{}})"));
  auto answer = c.call(initialize("1", "2025-11-25"));
  json::object expected = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"result",
       {{"protocolVersion", "2025-11-25"},
        {"capabilities", {{"tools", json::object()}}},
        {"serverInfo", {{"name", "vantorel"}, {"version", "0.2.2"}}},
        {"instructions", kInstructions}}}};
  EXPECT_EQ(answer, expected);
  // Member order is part of the shape clients see.
  auto& result = answer["result"].as_object();
  EXPECT_EQ(result.begin()->key(), "protocolVersion");
  // A second initialize gets the same identity.
  c.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // A repeated initialize, even after initialized was sent, must not fail or change the identity
  // it reports.
  auto again = c.call(initialize("2", "2025-11-25"));
  EXPECT_EQ(again["result"], expected["result"]);

  // Closing standard input after the handshake ends the process normally, with no log line of
  // its own beyond the start-up line.
  c.process().close_stdin();
  const ExitStatus s = c.process().wait();
  EXPECT_TRUE(s.exited);
  EXPECT_EQ(s.code, 0);
  const std::string err = c.process().stderr_text();
  EXPECT_NE(err.find("starting vantorel on stdio"), std::string::npos);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// The answered version is the earlier of the one asked and the server's own, compared as text. A
// later version is answered with the server's; "1.0" sorts first because '1' comes before '2', and
// "" sorts before everything.
TEST(Handshake, ProtocolVersionEarlierOfClientAndServer) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-06-18", "2025-06-18"},
      {"2024-11-05", "2024-11-05"},
      {"2025-11-25", "2025-11-25"},
      {"2099-01-01", "2025-11-25"},
      // No other check is made: any text that sorts first is answered as asked.
      {"", ""},
      {"1.0", "1.0"},
  };
  for (const auto& [asked, answered] : cases) {
    // A fresh process for each case, so every initialize here is the first one that process sees.
    Client c;
    auto answer = c.call(initialize("\"v\"", asked));
    EXPECT_EQ(answer["result"].at("protocolVersion"), answered) << asked;
  }
}

// Any request other than initialize (or ping, see above) as the first request ends the process
// with code 1. Stdout stays empty, and the error line is written plainly, not at log level ERROR.
TEST(Handshake, FirstRequestOtherThanInitializeEndsTheRun) {
  Client c;
  const std::string first = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  c.send(first);
  // Stdin stays open: the server exits by itself, so wait returns without close_stdin.
  const ExitStatus s = c.process().wait();
  EXPECT_EQ(s.code, 1);
  const std::string err = c.process().stderr_text();
  EXPECT_NE(err.find("Error: expect initialized request, but received: " + first + "\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("ERROR"), std::string::npos);
  EXPECT_EQ(c.process().rest_of_stdout(), "");
}

TEST(Handshake, BadLinesBeforeInitializeAreAnsweredAndTheHandshakeGoesOn) {
  Client c;
  auto parse_error = c.call("{not json");
  EXPECT_EQ(parse_error["error"].at("code"), -32700);
  EXPECT_FALSE(parse_error.contains("id"));
  auto answer = c.call(initialize("7", "2025-11-25"));
  EXPECT_TRUE(answer.contains("result"));
}

// Each row: a request after the handshake and the exact answer.
TEST(Dispatch, EveryMethodRow) {
  // Unknown or unsupported methods get -32601 with the method name as the message, even when it
  // differs only by case or holds non-ASCII text. Rows 16 and 17 show that a `task` member is
  // rejected with -32603 before the tool name is even looked up.
  const std::pair<const char*, const char*> rows[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"completion/complete","params":{"ref":{"type":"ref/prompt","name":"x"},"argument":{"name":"a","value":"b"}}})",
       R"({"jsonrpc":"2.0","id":2,"result":{"completion":{"values":[]}}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"prompts/list","params":{"cursor":"abc"}})",
       R"({"jsonrpc":"2.0","id":3,"result":{"prompts":[]}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":4,"result":{"resources":[]}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"resources/templates/list"})",
       R"({"jsonrpc":"2.0","id":5,"result":{"resourceTemplates":[]}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"logging/setLevel","params":{"level":"debug"}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"logging/setLevel"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"prompts/get","params":{"name":"x"}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"prompts/get"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"resources/read","params":{"uri":"file:///x"}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"resources/read"}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"resources/subscribe"})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"resources/subscribe"}})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"resources/unsubscribe"})",
       R"({"jsonrpc":"2.0","id":10,"error":{"code":-32601,"message":"resources/unsubscribe"}})"},
      {R"({"jsonrpc":"2.0","id":11,"method":"tasks/get"})",
       R"({"jsonrpc":"2.0","id":11,"error":{"code":-32601,"message":"tasks/get"}})"},
      {R"({"jsonrpc":"2.0","id":12,"method":"tasks/list"})",
       R"({"jsonrpc":"2.0","id":12,"error":{"code":-32601,"message":"tasks/list"}})"},
      {R"({"jsonrpc":"2.0","id":13,"method":"tasks/result"})",
       R"({"jsonrpc":"2.0","id":13,"error":{"code":-32601,"message":"tasks/result"}})"},
      {R"({"jsonrpc":"2.0","id":14,"method":"tasks/cancel"})",
       R"({"jsonrpc":"2.0","id":14,"error":{"code":-32601,"message":"tasks/cancel"}})"},
      {R"({"jsonrpc":"2.0","id":15,"method":"Tools/List \u00e9"})",
       R"({"jsonrpc":"2.0","id":15,"error":{"code":-32601,"message":"Tools/List é"}})"},
      {R"({"jsonrpc":"2.0","id":16,"method":"tools/call","params":{"name":"no_such_tool","arguments":{}}})",
       R"({"jsonrpc":"2.0","id":16,"error":{"code":-32602,"message":"tool not found"}})"},
      {R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"no_such_tool","task":{"ttl":1000}}})",
       R"({"jsonrpc":"2.0","id":17,"error":{"code":-32603,"message":"Task processing not implemented"}})"},
      // Ids come back exactly as sent: strings stay strings, numbers stay numbers.
      {R"({"jsonrpc":"2.0","id":"18","method":"ping"})", R"({"jsonrpc":"2.0","id":"18","result":{}})"},
      {R"({"jsonrpc":"2.0","id":-9007199254740993,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":-9007199254740993,"result":{}})"},
  };
  Client c;
  c.handshake();
  for (const auto& [request, answer] : rows) {
    c.send(request);
    auto line = c.process().read_line();
    ASSERT_TRUE(line) << request;
    EXPECT_EQ(parse(*line), parse(answer)) << request;
    EXPECT_EQ(line->find('\n'), std::string::npos);
  }
}

// The cursor "x" is ignored and no nextCursor comes back, so every tool arrives in one page. Each
// tool has exactly name, description and inputSchema.
TEST(Dispatch, ToolsListHasTheRouterTools) {
  Client c;
  c.handshake();
  auto answer = c.call(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})");
  const auto& result = answer["result"].as_object();
  EXPECT_FALSE(result.contains("nextCursor"));
  for (const auto& tool : result.at("tools").as_array()) {
    const auto& t = tool.as_object();
    EXPECT_EQ(t.size(), 3u);
    EXPECT_TRUE(t.contains("name") && t.contains("description") && t.contains("inputSchema"));
  }
}

// The toolbox build lists its tools sorted by name. In the rows: echo answers its arguments as
// compact JSON text; null arguments become {}; a failing tool's message becomes a -32603 error;
// name lookup is case-sensitive.
TEST(Dispatch, ToolboxCallsListSortedResultsAndErrors) {
  Client c("VTR_TOOLBOX_BINARY");
  c.handshake();
  auto list = c.call(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(list["result"], parse(R"({"tools":[
      {"name":"echo","description":"Answers its arguments.","inputSchema":{"type":"object"}},
      {"name":"fail","description":"Always fails.","inputSchema":{"type":"object"}},
      {"name":"sleep","description":"Waits, then answers.","inputSchema":{"type":"object"}}]})"));

  const std::pair<const char*, const char*> rows[] = {
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"a":[1,"x"]}}})",
       R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"a\":[1,\"x\"]}"}],"isError":false}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":null}})",
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{}"}],"isError":false}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"fail"}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32603,"message":"the tracker said no"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"Echo"}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"tool not found"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"echo","task":{}}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Tool does not support task-based invocation"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":[1]}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: `arguments` must be an object"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":42}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Invalid params: `name` must be a string"}})"},
  };
  for (const auto& [request, answer] : rows) EXPECT_EQ(c.call(request), parse(answer)) << request;
}

// The slow call is sent first, yet the fast one is answered first: calls run concurrently and each
// answer is written when its call finishes.
TEST(Dispatch, ConcurrentCallsFinishInAnyOrder) {
  Client c("VTR_TOOLBOX_BINARY");
  c.handshake();
  c.send(R"({"jsonrpc":"2.0","id":"slow","method":"tools/call","params":{"name":"sleep","arguments":{"ms":600}}})");
  c.send(R"({"jsonrpc":"2.0","id":"fast","method":"tools/call","params":{"name":"sleep","arguments":{"ms":10}}})");
  EXPECT_EQ(c.recv()["id"], "fast");
  EXPECT_EQ(c.recv()["id"], "slow");
}

TEST(Dispatch, CancelledCallIsNeverAnswered) {
  Client c("VTR_TOOLBOX_BINARY");
  c.handshake();
  c.send(R"({"jsonrpc":"2.0","id":41,"method":"tools/call","params":{"name":"sleep","arguments":{"ms":400}}})");
  c.send(R"({"jsonrpc":"2.0","id":42,"method":"tools/call","params":{"name":"sleep","arguments":{"ms":400}}})");
  // Gives the server time to start both sleeps, so the cancellation reaches a call that is already
  // running.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":41,"reason":"user"}})");
  // Cancelling something unknown changes nothing.
  c.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"nope"}})");
  EXPECT_EQ(c.recv()["id"], 42);
  EXPECT_EQ(c.call(R"({"jsonrpc":"2.0","id":43,"method":"ping"})")["id"], 43);
  // Call 41 would have finished about 350 ms after its cancellation. Waiting 600 ms with nothing
  // read shows its answer was dropped, not just late.
  EXPECT_FALSE(c.process().read_line(std::chrono::milliseconds(600)));
}

// The id text of an answer line: what stands between `"id":` and the next member.
std::string id_text(const std::string& line) {
  // Works only on success answers written as jsonrpc, then id, then result. For example,
  // {"jsonrpc":"2.0","id":"x","result":{}} gives "x" with its quotes. Error answers or other
  // shapes give "".
  const std::string head = R"({"jsonrpc":"2.0","id":)";
  if (line.rfind(head, 0) != 0) return "";
  const auto end = line.find(R"(,"result":)", head.size());
  return end == std::string::npos ? "" : line.substr(head.size(), end - head.size());
}

// Every id goes back exactly as written: read as a double, 1e400 was written back as
// `Infinity`, which is no JSON at all, and large or unusual numbers lost their form.
TEST(Ids, EchoedExactlyAsWritten) {
  const std::pair<const char*, const char*> rows[] = {
      {R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", R"({"jsonrpc":"2.0","id":1e400,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":-1E+400,"method":"ping"})", R"({"jsonrpc":"2.0","id":-1E+400,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":1e-400,"method":"ping"})", R"({"jsonrpc":"2.0","id":1e-400,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":18446744073709551616,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":123456789012345678901234567890.50,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":123456789012345678901234567890.50,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":-0,"method":"ping"})", R"({"jsonrpc":"2.0","id":-0,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})", R"({"jsonrpc":"2.0","id":1.0,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":-9007199254740993,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":-9007199254740993,"result":{}})"},
      // A repeated member: the last one counts, as for every other member.
      {R"({"jsonrpc":"2.0","id":"first","id":2E5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":2E5,"result":{}})"},
      // A string id is the same JSON string, written compactly.
      {R"({"jsonrpc":"2.0","id":"a\u0062\/","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"ab/","result":{}})"},
      // Errors carry the id the same way.
      {R"({"jsonrpc":"1.0","id":1e400,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1e400,"error":{"code":-32600,"message":"Invalid Request: `jsonrpc` must be \"2.0\""}})"},
      {R"({"jsonrpc":"2.0","id":-0,"method":"nope"})",
       R"({"jsonrpc":"2.0","id":-0,"error":{"code":-32601,"message":"nope"}})"},
      {R"({"jsonrpc":"2.0","id":1.0,"method":"ping","params":[1]})",
       R"({"jsonrpc":"2.0","id":1.0,"error":{"code":-32602,"message":"Invalid params: `params` must be an object"}})"},
  };
  Client c;
  // Exact echo already holds before the handshake.
  c.send(R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})");  // before the handshake too
  // value_or("") turns a missing line into a failed comparison instead of an exception.
  EXPECT_EQ(c.process().read_line().value_or(""), R"({"jsonrpc":"2.0","id":1e400,"result":{}})");
  c.handshake();
  for (const auto& [request, answer] : rows) {
    c.send(request);
    EXPECT_EQ(c.process().read_line().value_or(""), answer) << request;
  }
}

// A cancellation names its request by value: two spellings of one number are one id, a string
// is never a number, and numbers that only a double would confuse stay apart.
TEST(Ids, CancellationMatchesTheSameValue) {
  // One call id, the spelling a cancellation uses for it, and whether that cancellation must hit
  // the call.
  struct Row {
    const char* call_id;
    const char* cancel_id;
    bool cancelled;
  };
  // Five rows cancel and three don't. 2^64 (18446744073709551616) equals its exponent form; ...617
  // and ...618 are the same double yet stay apart; -0 equals 0; 2.50 equals 25e-1; 1e-400 and
  // 1e-401 both underflow a double yet differ; a number never matches a string; an escaped string
  // equals its plain spelling.
  const Row rows[] = {
      {"1e400", "1E+400", true},
      {"18446744073709551616", "1.8446744073709551616e19", true},
      {"18446744073709551617", "18446744073709551618", false},
      {"-0", "0", true},
      {"2.50", "25e-1", true},
      {"1e-400", "1e-401", false},
      {"7", R"("7")", false},
      {R"("x")", R"("\u0078")", true},
  };
  Client c("VTR_TOOLBOX_BINARY");
  c.handshake();
  // Every call is sent before any cancellation, each sleeping 300 ms, so each cancellation arrives
  // while its call runs.
  for (const Row& row : rows)
    c.send(std::string(R"({"jsonrpc":"2.0","id":)") + row.call_id +
           R"(,"method":"tools/call","params":{"name":"sleep","arguments":{"ms":300}}})");
  for (const Row& row : rows)
    c.send(std::string(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)") +
           row.cancel_id + "}}");
  // Answered after every call that is not cancelled.
  c.send(
      R"({"jsonrpc":"2.0","id":"last","method":"tools/call","params":{"name":"sleep","arguments":{"ms":900}}})");
  std::set<std::string> answered;
  while (true) {
    auto line = c.process().read_line();
    ASSERT_TRUE(line);
    // The raw id text is compared with call_id as written, so this depends on the exact echo
    // tested above.
    const std::string id = id_text(*line);
    if (id == R"("last")") break;
    // No id may be answered twice.
    EXPECT_TRUE(answered.insert(id).second) << *line;
  }
  for (const Row& row : rows) EXPECT_EQ(answered.count(row.call_id), row.cancelled ? 0u : 1u) << row.call_id;
  // Three rows have cancelled == false, so exactly three answers come before "last".
  EXPECT_EQ(answered.size(), 3u);
}

TEST(BadInput, AnsweredAndServingGoesOn) {
  // No id can be echoed when the line doesn't parse, is no object, or has a null or object id. A
  // batch array is refused even when it holds a valid request. Nesting about a hundred levels
  // deep, and the byte 0xff, are answered as parse errors.
  const std::pair<std::string, const char*> rows[] = {
      {"{\"jsonrpc\":\"2.0\",", R"({"jsonrpc":"2.0","error":{"code":-32700}})"},
      {"[]", R"({"jsonrpc":"2.0","error":{"code":-32600}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", R"({"jsonrpc":"2.0","error":{"code":-32600}})"},
      {"42", R"({"jsonrpc":"2.0","error":{"code":-32600}})"},
      {R"({"jsonrpc":"1.0","id":5,"method":"ping"})", R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600}})"},
      {R"({"id":6,"method":"ping"})", R"({"jsonrpc":"2.0","id":6,"error":{"code":-32600}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":7})", R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"ping","params":[1]})", R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"jsonrpc":"2.0","error":{"code":-32600}})"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", R"({"jsonrpc":"2.0","error":{"code":-32600}})"},
      {R"({"jsonrpc":"2.0","id":9})", R"({"jsonrpc":"2.0","id":9,"error":{"code":-32600}})"},
      {std::string(R"({"jsonrpc":"2.0","id":10,"method":"ping","params":{"_meta":)") +
           std::string(100, '[') + std::string(100, ']') + "}}",
       R"({"jsonrpc":"2.0","error":{"code":-32700}})"},
      {"{\"jsonrpc\":\"2.0\",\"id\":11,\"method\":\"p\xffng\"}", R"({"jsonrpc":"2.0","error":{"code":-32700}})"},
  };
  Client c;
  c.handshake();
  for (const auto& [request, expected] : rows) {
    auto answer = c.call(request);
    // Only the id (present or not, and its value) and the code must match. The message need only
    // be a string, and no data member may appear.
    const json::value expected_value = parse(expected);
    const json::object& e = expected_value.as_object();
    EXPECT_EQ(answer.contains("id"), e.contains("id")) << request;
    if (e.contains("id")) {
      EXPECT_EQ(answer["id"], e.at("id")) << request;
    }
    EXPECT_EQ(answer["error"].at("code"), e.at("error").at("code")) << request;
    EXPECT_TRUE(answer["error"].at("message").is_string());
    EXPECT_FALSE(answer["error"].as_object().contains("data"));
  }
  // Silently ignored: blank lines, client responses and notifications (known or not).
  c.send("");
  c.send("   \r");
  c.send(R"({"jsonrpc":"2.0","id":99,"result":{}})");
  c.send(R"({"jsonrpc":"2.0","method":"notifications/whatever","params":{"x":1}})");
  // A cancellation with array params is dropped like any other notification, with no error answer.
  c.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":[1]})");
  EXPECT_EQ(c.call(R"({"jsonrpc":"2.0","id":"after","method":"ping"})"),
            parse(R"({"jsonrpc":"2.0","id":"after","result":{}})"));
}

// The line is refused with -32600 rather than a parse error, and the same process keeps serving.
TEST(BadInput, HugeLineIsSkippedAndServingGoesOn) {
  Client c;
  c.handshake();
  std::string huge = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
  // 49 * 1024 * 1024 = 51,380,224 bytes of padding inside one JSON string.
  huge.append(49 * 1024 * 1024, 'x');
  huge += "\"}}";
  // The write runs on its own thread: the pipe fills, and the write can only finish while the
  // server reads, so the test thread must stay free to read the answer.
  std::thread writer([&] { c.send(huge); });
  // 49 MiB through a pipe: a loaded machine, or a sanitizer build, takes a while.
  auto answer = c.recv(std::chrono::minutes(2));
  writer.join();
  EXPECT_EQ(answer["error"].at("code"), -32600);
  EXPECT_EQ(c.call(R"({"jsonrpc":"2.0","id":2,"method":"ping"})")["id"], 2);
}

// Writes `data` to the server without reading its output, until all of it is in or the server
// has taken nothing for a second: it holds back. Returns the bytes written.
std::size_t write_until_held_back(Process& p, std::string_view data) {
  // Each pass adds what write_available reports as written. A second without room to write ends
  // the loop early.
  std::size_t written = 0;
  while (written < data.size()) {
    written += p.write_available(data.substr(written));
    if (written < data.size() && !p.wait_writable(std::chrono::seconds(1))) break;
  }
  return written;
}

// Each request carries a 200-byte pad, but the ping answer stays small. Many of these fill the
// backlog by count of answers.
std::string padded_ping(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{"_meta":{"pad":")" +
         std::string(200, 'p') + "\"}}}\n";
}

// The echo returns the 1 MiB (1,048,576-byte) text, so 64 answers make about 64 MiB and fill the
// backlog by size.
std::string large_echo(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"echo","arguments":{"text":")" +
         std::string(1 << 20, 'e') + "\"}}}\n";
}

// A client that stops reading standard output: the server stops taking its requests (its
// writes block) instead of queueing answers without bound, by count (many small answers) and by
// size (a few large ones). Once the client reads again, every request is answered.
TEST(Backlog, ClientThatStopsReadingIsHeldBackThenServedInFull) {
  struct Row {
    const char* binary;
    int count;
    std::string (*request)(int);
  };
  const Row rows[] = {{"VTR_BINARY", 20000, &padded_ping}, {"VTR_TOOLBOX_BINARY", 64, &large_echo}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.binary);
    Client c(row.binary, server_env(), /*hold_stdout=*/true);
    c.send(initialize("0", "2025-11-25"));
    c.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    std::string data;
    for (int id = 1; id <= row.count; ++id) data += row.request(id);

    const std::size_t written = write_until_held_back(c.process(), data);
    // Each request ends in a newline, so newlines in the written prefix count the requests fully
    // handed to the server.
    const auto taken = std::count(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(written), '\n');
    // For 20000 pings, fewer than 10000 may have been taken. Answering everything while no one
    // reads would mean queueing without bound.
    EXPECT_LT(taken, row.count / 2);

    c.process().resume_stdout();
    // The rest is written on a thread: the server only takes input again as its answers are read,
    // which happens below.
    std::thread rest([&] { c.process().write(std::string_view(data).substr(written)); });
    EXPECT_EQ(id_text(c.process().read_line().value_or("")), "0");
    std::set<std::string> answered;
    for (int i = 0; i < row.count; ++i) {
      auto line = c.process().read_line();
      if (!line) break;
      answered.insert(id_text(*line));
    }
    rest.join();
    // Every request, by distinct id, is answered once the client reads again.
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(row.count));
    c.process().close_stdin();
    EXPECT_EQ(c.process().wait().code, 0);
  }
}

// While the server holds back (its output unread, its input full), the end of input and the
// interrupt still end it with exit code 0; what it wrote is whole JSON lines.
TEST(Backlog, EndOfInputAndInterruptStillEndAHeldBackServer) {
  for (const bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "interrupt" : "end of input");
    Client c("VTR_BINARY", server_env(), /*hold_stdout=*/true);
    c.send(initialize("0", "2025-11-25"));
    c.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    std::string data;
    for (int id = 1; id <= 20000; ++id) data += padded_ping(id);
    // Makes sure the server is really held back before it is ended.
    ASSERT_LT(write_until_held_back(c.process(), data), data.size());

    if (interrupt) {
      c.process().send_signal(SIGINT);
    } else {
      c.process().close_stdin();
    }
    const ExitStatus s = c.process().wait();
    EXPECT_TRUE(s.exited);
    EXPECT_EQ(s.code, 0);
    // The shutdown log line appears only for the interrupt, never for end of input.
    EXPECT_EQ(c.process().stderr_text().find("received shutdown signal") != std::string::npos, interrupt);
    const std::string out = c.process().rest_of_stdout();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    // Each newline-ended piece must parse as an object, so no answer was cut off mid-line when the
    // server stopped.
    for (std::size_t at = 0; at < out.size();) {
      const auto nl = out.find('\n', at);
      ASSERT_NE(nl, std::string::npos);
      EXPECT_TRUE(parse(std::string_view(out).substr(at, nl - at)).is_object());
      at = nl + 1;
    }
  }
}

// The 5-second sleep is still in flight at the signal. The exit is 0, and its answer is never
// written.
TEST(Interrupt, DuringServingLogsAndExitsZeroWithoutAnsweringCallsInFlight) {
  Client c("VTR_TOOLBOX_BINARY");
  c.handshake();
  c.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"sleep","arguments":{"ms":5000}}})");
  // Proves serving is under way, with the call running, before the signal is sent.
  EXPECT_EQ(c.call(R"({"jsonrpc":"2.0","id":2,"method":"ping"})")["id"], 2);
  c.process().send_signal(SIGINT);
  const ExitStatus s = c.process().wait();
  EXPECT_TRUE(s.exited);
  EXPECT_EQ(s.code, 0);
  EXPECT_NE(c.process().stderr_text().find(" INFO vantorel: received shutdown signal, exiting\n"),
            std::string::npos);
  EXPECT_EQ(c.process().rest_of_stdout(), "");
}

// Waits for the start-up line so the signal arrives after start-up. Before the handshake ends, the
// process dies by the signal itself, with no exit code and no shutdown log line.
TEST(Interrupt, DuringHandshakeEndsAtOnce) {
  Client c;
  ASSERT_TRUE(c.process().wait_for_stderr("starting vantorel on stdio"));
  c.process().send_signal(SIGINT);
  const ExitStatus s = c.process().wait();
  EXPECT_FALSE(s.exited);
  EXPECT_EQ(s.signal, SIGINT);
  EXPECT_EQ(c.process().stderr_text().find("received shutdown signal"), std::string::npos);
}

TEST(Output, StdoutCarriesOnlyJsonMessages) {
  // Trace logging is the most output the server writes. All of it must stay off stdout.
  Client c(
      "VTR_BINARY", with(server_env(), "VTR_LOG", "trace"));
  c.handshake();
  c.call(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  // Even the parse-error answer to this line must be one JSON object on stdout.
  c.send("garbage");
  c.process().close_stdin();
  c.process().wait();
  for (std::string rest = c.process().rest_of_stdout(); !rest.empty();) {
    const auto nl = rest.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_TRUE(parse(rest.substr(0, nl)).is_object());
    rest.erase(0, nl + 1);
  }
}

// A tool name is the client's text. Logged at info, its line break and terminal escape are
// written escaped, so it cannot start a line of its own; the logger's colours stay.
TEST(Output, ClientTextCannotForgeALogLine) {
  Client c("VTR_BINARY", with(with(server_env(), "VTR_LOG", "info"), "NO_COLOR", std::nullopt));
  c.handshake();
  // Looks like a log line of its own, which would appear if the newline in the name were written
  // raw.
  const std::string forged = "2024-01-01T00:00:00.000000Z ERROR vantorel: forged";
  // The JSON escapes put a real newline and escape character into the tool name. The `task` member
  // sends the call to the task path, which logs the name at info and then answers -32603.
  auto answer = c.call(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x\n)" + forged +
                       R"(\u001b[2J","arguments":{},"task":{}}})");
  EXPECT_EQ(answer["error"].as_object()["message"], "Task processing not implemented")
      << json::serialize(answer);
  c.process().close_stdin();
  c.process().wait();
  const std::string err = c.process().stderr_text();
  // In the log, the newline appears as backslash-n and the escape character as \x1b.
  EXPECT_NE(err.find("Enqueueing task for tool call: x\\n" + forged + "\\x1b[2J\n"), std::string::npos)
      << err;
  // The forged text never starts a line.
  EXPECT_EQ(err.find("\n" + forged), std::string::npos) << err;
  // No raw terminal escape from the client reaches stderr.
  EXPECT_EQ(err.find("\x1b[2J"), std::string::npos) << err;
  // The logger's own colour escape around INFO is still written.
  EXPECT_NE(err.find("\x1b[32m INFO\x1b[0m"), std::string::npos) << err;
}

}  // namespace
