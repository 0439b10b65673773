// The issue tools end to end: the real binary over stdio against a fake tracker on loopback.
// Each case checks what the tracker receives and what the MCP client gets back, byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/tool_session.hpp"

namespace {

using namespace vtr::test;
namespace json = boost::json;
using namespace std::chrono_literals;

// The constants are the exact targets the tools send. The fixture's sent() reduces the fake's
// recorded requests to method, target and body, so a whole request sequence compares in one
// EXPECT_EQ. result_text and error_of turn a ToolAnswer into the string under test and record a
// failure when the answer is of the other kind, and error builds the expected side in the same
// compact form. Tests outside the fixture start their own sessions to cover an unreachable
// tracker, log truncation and shutdown. The fixture tests also cover concurrent calls and
// cancellation.
const std::string kSearch =
    "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name)),"
    "assignee(fullName,login)&query=";
// create_issue reads this project list to turn a short name into the project id it posts.
const std::string kProjects =
    "/api/admin/"
    "projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)";
// Create and update both ask for these fields, so both answer with the issue in the same shape.
const std::string kWriteFields =
    "?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))";
const std::string kCreate = "/api/issues" + kWriteFields;

// The text of a successful tool result.
std::string result_text(const ToolAnswer& answer) {
  // Returning an empty string after ADD_FAILURE makes the enclosing EXPECT_EQ fail and print as
  // well, instead of ending the test.
  if (!answer.ok()) {
    ADD_FAILURE() << "not a result: " << answer;
    return {};
  }
  return *answer.text;
}

// The error of a failed call, as compact JSON text so that failures print readably. The session
// has already checked that the error holds its code and message and nothing else.
std::string error_of(const ToolAnswer& answer) {
  if (answer.ok()) {
    ADD_FAILURE() << "not an error: " << answer;
    return {};
  }
  // Building a two-member object in a fixed order makes the comparison with error() exact.
  return json::serialize(json::object{{"code", answer.code}, {"message", answer.message}});
}

// Built the same way as in error_of, so matching errors compare equal byte for byte.
std::string error(int code, std::string_view message) {
  return json::serialize(json::object{{"code", code}, {"message", message}});
}

// server is constructed from tracker's URL, so tracker has to be declared before it, as it is.
class IssueTools : public ::testing::Test {
 protected:
  // The trailing slash is stripped by the client: requests go to "/api/...".
  IssueTools() : server(tracker.url() + "/", {{"YOUTRACK_TOKEN", "perm:issue-token"}}) {}

  // Defaulted equality and a stream operator let vectors of Sent be compared and printed in gtest
  // failures.
  struct Sent {
    std::string method, target, body;
    friend bool operator==(const Sent&, const Sent&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Sent& s) {
      return os << s.method << " " << s.target << " " << s.body;
    }
  };
  // Keeps only method, target and body; headers are checked separately through tracker.requests().
  std::vector<Sent> sent() const {
    std::vector<Sent> out;
    for (const auto& r : tracker.requests()) out.push_back({r.method, r.target, r.body});
    return out;
  }

  FakeServer tracker;
  ToolSession server;
};

// Absent, empty and null arguments all send a bare query= with no paging. The query is
// percent-encoded, including ':', '#', '+', '/' and UTF-8 bytes. $top and $skip appear only when
// given, always top before skip whatever the order of the arguments.
TEST_F(IssueTools, SearchSendsTheQueryAndPagingAsGiven) {
  struct Case {
    std::optional<std::string_view> arguments;  // none: no arguments member at all
    std::string tail;
  } cases[] = {
      {std::nullopt, ""},
      {R"({})", ""},
      {R"({"query":null,"top":null})", ""},
      {R"({"query":"project: P State: Open #Unresolved"})",
       "project%3A%20P%20State%3A%20Open%20%23Unresolved"},
      {R"({"query":"résumé a+b/c"})", "r%C3%A9sum%C3%A9%20a%2Bb%2Fc"},
      {R"({"top":0})", "&$top=0"},
      {R"({"skip":20})", "&$skip=20"},
      {R"({"skip":5,"query":"x","top":4294967295})", "x&$top=4294967295&$skip=5"},
  };
  // One wildcard route answers every case, and the padded empty array checks that whitespace
  // around the JSON is accepted.
  tracker.on("GET", "/api/issues*", Response::json(200, " [ ]\n"));
  for (const auto& c : cases) {
    tracker.clear_requests();
    EXPECT_EQ(result_text(server.call("search_issues", c.arguments)), "[]") << c.tail;
    // No issue found: no sprint reads.
    EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", kSearch + c.tail, ""}})) << c.tail;
  }
  // After the loop only the last case's request remains, which is enough to check the headers it
  // carries.
  const auto requests = tracker.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer perm:issue-token");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
}

// Each found issue gets its own sprint read. A successful read with sprints adds a sprints list
// whose missing members get defaults, while a failed or empty read leaves that member out. A null
// summary becomes empty, and assignee is not part of the answer.
TEST_F(IssueTools, SearchAnswersEachIssueWithItsSprints) {
  tracker.on("GET", kSearch + "p", Response::json(200, R"([
    {"idReadable":"P-1","summary":"One","assignee":{"login":"jo","fullName":"Jo"},
     "customFields":[{"name":"State","value":{"name":"Open","$type":"StateBundleElement"}},
                     {"name":"Assignee","value":null},{"name":"Points","value":3}]},
    {"idReadable":"P 2","summary":"Two \"q\"\n","customFields":[]},
    {"idReadable":"P-3","summary":null,"resolved":1700000000000}])"));
  tracker.on("GET", "/api/issues/P-1/sprints?fields=id,name",
             Response::json(200, R"([{"id":"s1","name":"Sprint 1"},{"id":"s2","name":"Sprint 2"}])"));
  tracker.on("GET", "/api/issues/P%202/sprints?fields=id,name", Response::text(403, "forbidden"));
  tracker.on("GET", "/api/issues/P-3/sprints?fields=id,name", Response::json(200, "[]"));

  const std::string text = result_text(server.call("search_issues", R"({"query":"p"})"));
  EXPECT_EQ(text, R"([
  {
    "idReadable": "P-1",
    "summary": "One",
    "description": "",
    "customFields": [
      {
        "name": "State",
        "value": {
          "name": "Open",
          "$type": "StateBundleElement"
        }
      },
      {
        "name": "Assignee",
        "value": null
      },
      {
        "name": "Points",
        "value": 3
      }
    ],
    "sprints": [
      {
        "id": "s1",
        "name": "Sprint 1",
        "isCurrent": false,
        "start": null,
        "finish": null,
        "archived": false
      },
      {
        "id": "s2",
        "name": "Sprint 2",
        "isCurrent": false,
        "start": null,
        "finish": null,
        "archived": false
      }
    ]
  },
  {
    "idReadable": "P 2",
    "summary": "Two \"q\"\n",
    "description": "",
    "customFields": []
  },
  {
    "idReadable": "P-3",
    "summary": "",
    "description": "",
    "resolved": 1700000000000,
    "customFields": []
  }
])");
  // The sprint reads follow the search one by one, in the order of the answer. The 403 is not
  // retried.
  EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", kSearch + "p", ""},
                                       {"GET", "/api/issues/P-1/sprints?fields=id,name", ""},
                                       {"GET", "/api/issues/P%202/sprints?fields=id,name", ""},
                                       {"GET", "/api/issues/P-3/sprints?fields=id,name", ""}}));
}

// The short name picks the project id from the listing, and the summary is posted untrimmed. The
// description is sent unless it is empty. issue_type and assignee are trimmed and sent as custom
// fields (Type first) only when they are not blank. The id in the tracker's reply does not reach
// the answer.
TEST_F(IssueTools, CreateLooksUpTheProjectAndPostsTheBody) {
  tracker.on("GET", kProjects, Response::json(200, R"([
    {"id":"0-1","shortName":"P","name":"Proj"},{"id":"0-7","shortName":"Q","name":"Que"}])"));
  tracker.on("POST", kCreate, Response::json(200, R"({"idReadable":"P-9","summary":"S","id":"2-9"})"));
  struct Case {
    const char* arguments;
    const char* body;
  } cases[] = {
      {R"({"project_short_name":"P","summary":"  S  "})", R"({"project":{"id":"0-1"},"summary":"  S  "})"},
      {R"({"project_short_name":"P","summary":"S","description":"","issue_type":" \t ","assignee":null})",
       R"({"project":{"id":"0-1"},"summary":"S"})"},
      {R"({"project_short_name":"Q","summary":"S","description":" ","issue_type":" Bug ","assignee":" jo "})",
       R"({"project":{"id":"0-7"},"summary":"S","description":" ","customFields":[{"name":"Type","$type":"SingleEnumIssueCustomField","value":{"name":"Bug"}},{"name":"Assignee","$type":"SingleUserIssueCustomField","value":{"login":"jo"}}]})"},
      {R"({"assignee":"jo","summary":"S","project_short_name":"P"})",
       R"({"project":{"id":"0-1"},"summary":"S","customFields":[{"name":"Assignee","$type":"SingleUserIssueCustomField","value":{"login":"jo"}}]})"},
  };
  for (const auto& c : cases) {
    tracker.clear_requests();
    EXPECT_EQ(result_text(server.call("create_issue", c.arguments)), R"({
  "idReadable": "P-9",
  "summary": "S",
  "description": "",
  "customFields": []
})") << c.arguments;
    EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", kProjects, ""}, {"POST", kCreate, c.body}})) << c.arguments;
    const auto requests = tracker.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The POST carries a JSON content type as well as the token.
    EXPECT_EQ(requests[1].header("content-type"), "application/json");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer perm:issue-token");
  }
}

// Summary, then project name, are checked for blankness after trimming, including U+3000, before
// any request. A name that is not blank is then matched exactly, case and spaces included, against
// the listed projects.
TEST_F(IssueTools, CreateRefusesBlankTextsAndUnknownProjects) {
  tracker.on("GET", kProjects, Response::json(200, R"([{"id":"0-1","shortName":"P"}])"));
  struct Case {
    const char* arguments;
    const char* message;
    bool lists_projects;
  } cases[] = {
      {R"({"project_short_name":"","summary":" \n "})", "summary is required", false},
      {R"({"project_short_name":"P","summary":"\u3000"})", "summary is required", false},
      {R"({"project_short_name":" ","summary":"S"})", "project short name is required", false},
      {R"({"project_short_name":" P ","summary":"S"})", "project ' P ' not found", true},
      {R"({"project_short_name":"p","summary":"S"})", "project 'p' not found", true},
  };
  for (const auto& c : cases) {
    tracker.clear_requests();
    EXPECT_EQ(error_of(server.call("create_issue", c.arguments)), error(-32603, c.message)) << c.arguments;
    // Nothing is ever posted; the checks come before any request.
    const std::vector<Sent> expected =
        c.lists_projects ? std::vector<Sent>{{"GET", kProjects, ""}} : std::vector<Sent>{};
    EXPECT_EQ(sent(), expected) << c.arguments;
  }
}

// Only the given members are posted: no arguments besides issue_id posts {}, and an empty summary
// is still sent. Summary comes before description whatever the argument order, and the id is
// percent-encoded in the path.
TEST_F(IssueTools, UpdatePostsOnlyWhatIsGiven) {
  tracker.on("POST", "/api/issues/*",
             Response::json(200, R"({"idReadable":"P-1","summary":"New","description":"kept?",
               "customFields":[{"name":"Estimation","value":{"minutes":90,"presentation":"1h 30m"}}]})"));
  struct Case {
    const char* arguments;
    std::string target;
    const char* body;
  } cases[] = {
      {R"({"issue_id":"P-1"})", "/api/issues/P-1" + kWriteFields, "{}"},
      {R"({"issue_id":"P 1/x","summary":""})", "/api/issues/P%201%2Fx" + kWriteFields, R"({"summary":""})"},
      {R"({"description":"D","summary":"S","issue_id":"2-17"})", "/api/issues/2-17" + kWriteFields,
       R"({"summary":"S","description":"D"})"},
      {R"({"issue_id":"P-1","description":"D\n"})", "/api/issues/P-1" + kWriteFields,
       R"({"description":"D\n"})"},
  };
  for (const auto& c : cases) {
    tracker.clear_requests();
    EXPECT_EQ(result_text(server.call("update_issue", c.arguments)), R"({
  "idReadable": "P-1",
  "summary": "New",
  "description": "kept?",
  "customFields": [
    {
      "name": "Estimation",
      "value": {
        "minutes": 90,
        "presentation": "1h 30m"
      }
    }
  ]
})") << c.arguments;
    EXPECT_EQ(sent(), (std::vector<Sent>{{"POST", c.target, c.body}})) << c.arguments;
  }
}

// The DELETE path encodes the id, and the command body carries the query and the readable id. Both
// acknowledgements echo the ids unencoded, and the {"ignored":true} reply does not reach the
// answer.
TEST_F(IssueTools, DeleteAndCommandAcknowledgeWithTheIdsAsGiven) {
  tracker.on("DELETE", "/api/issues/*", Response{204});
  tracker.on("POST", "/api/commands", Response::json(200, R"({"ignored":true})"));

  EXPECT_EQ(result_text(server.call("delete_issue", R"({"issue_id":"P 1/x"})")), R"({
  "ok": true,
  "deleted_issue_id": "P 1/x"
})");
  EXPECT_EQ(
      result_text(server.call("apply_command", R"({"issue_id":"P 1/x","command":"State \"In Progress\""})")),
      R"({
  "ok": true,
  "issue_id": "P 1/x",
  "command": "State \"In Progress\""
})");
  // Neither text is checked: an empty command is sent as it is.
  EXPECT_EQ(result_text(server.call("apply_command", R"({"issue_id":"","command":""})")), R"({
  "ok": true,
  "issue_id": "",
  "command": ""
})");
  EXPECT_EQ(sent(),
            (std::vector<Sent>{{"DELETE", "/api/issues/P%201%2Fx", ""},
                               {"POST", "/api/commands",
                                R"({"query":"State \"In Progress\"","issues":[{"idReadable":"P 1/x"}]})"},
                               {"POST", "/api/commands", R"({"query":"","issues":[{"idReadable":""}]})"}}));
}

// Each mismatch gives -32602 with the decoder's message: a string top, a negative skip, wrong
// types or missing required fields. Null counts as absent for optional members such as query, but
// not for command.
TEST_F(IssueTools, UndecodableArgumentsAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* tool;
    std::optional<std::string_view> arguments;  // none: no arguments member
    const char* message;
  } cases[] = {
      {"search_issues", R"({"top":"10"})", R"(invalid type: string "10", expected u32)"},
      {"search_issues", R"({"skip":-1})", "invalid value: integer `-1`, expected u32"},
      {"search_issues", R"({"query":["a"]})", "invalid type: sequence, expected a string"},
      {"create_issue", std::nullopt, "missing field `project_short_name`"},
      {"create_issue", R"({"project_short_name":"P"})", "missing field `summary`"},
      {"create_issue", R"({"project_short_name":"P","summary":"S","assignee":3})",
       "invalid type: integer `3`, expected a string"},
      {"update_issue", R"({"summary":"S"})", "missing field `issue_id`"},
      {"delete_issue", R"({"issue_id":7})", "invalid type: integer `7`, expected a string"},
      {"apply_command", R"({"issue_id":"P-1"})", "missing field `command`"},
      {"apply_command", R"({"issue_id":"P-1","command":null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(server.call(c.tool, c.arguments)),
              error(-32602, std::string("failed to deserialize parameters: ") + c.message))
        << c.tool << " " << c.arguments.value_or("");
  }
  // Counted across all the cases, since this test never clears the tracker's requests.
  EXPECT_EQ(tracker.request_count(), 0u);
}

// Each tracker-side failure is -32603 with the client's text: the status, URL and body, or a
// decode error with its position.
TEST_F(IssueTools, TrackerFailuresAreInternalErrorsWithTheClientText) {
  const std::string base = tracker.url();
  tracker.on("GET", kSearch + "forbidden", Response::text(403, "{\"error\":\"no\"}"));
  tracker.on("GET", kSearch + "object", Response::json(200, R"({"idReadable":"P-1"})"));
  tracker.on("GET", kSearch + "trailing", Response::json(200, "[] x"));
  tracker.on("GET", kSearch + "down", Response::text(503, "later"));
  tracker.on("POST", kCreate, Response::json(400, R"({"error":"bad request"})"));
  tracker.on("GET", kProjects, Response::json(200, R"([{"id":"0-1","shortName":"P"}])"));
  tracker.on("POST", "/api/issues/P-1" + kWriteFields, Response::json(200, "not json"));
  tracker.on("DELETE", "/api/issues/P-1", Response::text(404, "Entity with id P-1 not found"));
  tracker.on("POST", "/api/commands", Response::text(500, "boom"));
  struct Case {
    const char* tool;
    const char* arguments;
    std::string message;
    std::size_t requests;
  } cases[] = {
      {"search_issues", R"({"query":"forbidden"})",
       "HTTP 403 from " + base + kSearch + "forbidden: {\"error\":\"no\"}", 1},
      {"search_issues", R"({"query":"object"})",
       "decode response from " + base + kSearch +
           "object: invalid type: map, expected a sequence at line 1 column 0",
       1},
      {"search_issues", R"({"query":"trailing"})",
       "decode response from " + base + kSearch + "trailing: trailing characters at line 1 column 4", 1},
      // A 5xx GET is tried three times before it fails.
      {"search_issues", R"({"query":"down"})", "HTTP 503 from " + base + kSearch + "down: later", 3},
      {"create_issue", R"({"project_short_name":"P","summary":"S"})",
       "HTTP 400 from " + base + kCreate + ": {\"error\":\"bad request\"}", 2},
      {"update_issue", R"({"issue_id":"P-1","summary":"S"})",
       "decode response from " + base + "/api/issues/P-1" + kWriteFields +
           ": expected ident at line 1 column 2",
       1},
      {"delete_issue", R"({"issue_id":"P-1"})",
       "HTTP 404 from " + base + "/api/issues/P-1: Entity with id P-1 not found", 1},
      // POSTs are never repeated, not even after a 5xx.
      {"apply_command", R"({"issue_id":"P-1","command":"fix"})",
       "HTTP 500 from " + base + "/api/commands: boom", 1},
  };
  for (const auto& c : cases) {
    tracker.clear_requests();
    EXPECT_EQ(error_of(server.call(c.tool, c.arguments)), error(-32603, c.message))
        << c.tool << " " << c.arguments;
    // create's two requests are the project listing and the refused POST.
    EXPECT_EQ(tracker.request_count(), c.requests) << c.tool << " " << c.arguments;
  }
}

// With no listener on the port, the connection fails and is reported as a transport error naming
// the URL. Only the prefix is fixed, so the test requires some cause text after it and exactly two
// members in the error.
TEST(IssueToolsTransport, AnUnreachableTrackerIsATransportError) {
  const std::string base = "http://127.0.0.1:" + std::to_string(unused_port());
  ToolSession server(base);
  const json::object e =
      json::parse(error_of(server.call("delete_issue", R"({"issue_id":"P-1"})"))).as_object();
  EXPECT_EQ(e.at("code"), -32603);
  const std::string prefix = "transport error to " + base + "/api/issues/P-1: ";
  const std::string message(e.at("message").as_string());
  EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
  EXPECT_GT(message.size(), prefix.size());
  EXPECT_EQ(e.size(), 2u);
}

// A tracker's 500 of several kilobytes, over several lines, with a line that looks like one of
// the log's own. The client that asked gets it whole: it is what the tracker says went wrong.
// The log (here the sprint read's warning, which carries the same display text) writes only its
// start, escaped, on one line.
TEST(IssueToolsLongError, ReachesTheClientWholeAndTheLogCut) {
  std::string body;
  // Lines are added until the body passes 7000 bytes, well beyond the part of a value the log
  // keeps.
  for (int i = 0; body.size() < 7000; ++i)
    body += "<p>at tracker.Service.handle(Service.java:" + std::to_string(i) + ")</p>\n";
  // A last line shaped like a log record, which would start a line of its own if the log wrote the
  // value raw.
  body += "2024-01-01T00:00:00.000000Z ERROR vantorel: forged\n";
  FakeServer tracker;
  // The log filter is set to warn for the api target, so the sprint-read warning reaches stderr.
  ToolSession server(tracker, {{"VTR_LOG", "sablewick::api=warn"}});
  const std::string base = tracker.url();
  tracker.on("POST", "/api/commands", Response::text(500, body));
  tracker.on("GET", kSearch + "p", Response::json(200, R"([{"idReadable":"P-1","summary":"One"}])"));
  const std::string sprints = "/api/issues/P-1/sprints?fields=id,name";
  tracker.on("GET", sprints, Response::text(500, body));

  EXPECT_EQ(error_of(server.call("apply_command", R"({"issue_id":"P-1","command":"fix"})")),
            error(-32603, "HTTP 500 from " + base + "/api/commands: " + body));
  // The search still succeeds although its sprint read gets the 500; only the warning records that
  // read.
  EXPECT_TRUE(server.call("search_issues", R"({"query":"p"})").ok());
  // Closing stdin and waiting ends the process, so all of stderr can be read.
  server.process().close_stdin();
  server.process().wait();

  const std::string display = "HTTP 500 from " + base + sprints + ": " + body;
  std::string start = display.substr(0, 2048);  // the log keeps 2 KiB of a value
  // Each newline becomes the two characters \n, and the next search starts at at+2 to step past
  // the replacement.
  for (auto at = start.find('\n'); at != std::string::npos; at = start.find('\n', at + 2))
    start.replace(at, 1, "\\n");
  const std::string log = server.process().stderr_text();
  const std::string head =
      " WARN sablewick::api: could not fetch sprints for issue; continuing issue=P-1 error=";
  const auto at = log.find(head);
  ASSERT_NE(at, std::string::npos) << log;
  // The logged value is the escaped start, then a cut marker with the full byte count of the
  // display text.
  EXPECT_EQ(log.substr(at + head.size(), log.find('\n', at) - at - head.size()),
            start + "\xE2\x80\xA6[cut, " + std::to_string(display.size()) + " bytes]");
  // The forged record must never begin a line in the log.
  EXPECT_EQ(log.find("\n2024-01-01T00:00:00.000000Z ERROR vantorel: forged"), std::string::npos) << log;
}

// Calls of one client run concurrently: a slow tracker answer holds back only its own call.
TEST_F(IssueTools, ConcurrentSearchesAreAnsweredAsTheTrackerAnswers) {
  Response slow = Response::json(200, R"([])");
  slow.delay = 700ms;
  tracker.on("GET", kSearch + "slow", slow);
  tracker.on("GET", kSearch + "fast", Response::json(200, R"([])"));
  server.send_call("slow", "search_issues", R"({"query":"slow"})");
  // The slow search is at the tracker before the fast one starts.
  for (int i = 0; i < 200 && tracker.request_count() == 0; ++i) std::this_thread::sleep_for(5ms);
  server.send_call("fast", "search_issues", R"({"query":"fast"})");
  // The fast call is answered first although it was sent second, so calls are not served one after
  // another.
  EXPECT_EQ(server.receive().id, "fast");
  const ToolAnswer last = server.receive();
  EXPECT_EQ(last.id, "slow");
  EXPECT_EQ(result_text(last), "[]");
}

// A cancelled call that waits on the tracker is dropped: no answer is ever sent for it, and the
// server goes on serving, tracker calls included.
TEST_F(IssueTools, CancelledSearchIsNeverAnswered) {
  Response slow = Response::json(200, R"([{"idReadable":"P-1"}])");
  slow.delay = 800ms;
  tracker.on("GET", kSearch + "slow", slow);
  tracker.on("GET", kSearch + "fast", Response::json(200, R"([])"));
  server.send_call(41, "search_issues", R"({"query":"slow"})");
  for (int i = 0; i < 200 && tracker.request_count() == 0; ++i) std::this_thread::sleep_for(5ms);
  // One request means the slow search is waiting on the tracker when the cancellation arrives.
  ASSERT_EQ(tracker.request_count(), 1u);
  // The cancellation names the call by its request id, 41.
  server.process().write_line(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":41,"reason":"user"}})");
  server.send_call(42, "search_issues", R"({"query":"fast"})");
  const ToolAnswer answer = server.receive();
  EXPECT_EQ(answer.id, 42);
  EXPECT_EQ(result_text(answer), "[]");
  // Past the slow answer's delay: still nothing for 41, and no sprint read was started for the
  // issue it would have found.
  EXPECT_FALSE(server.process().read_line(1200ms));
  for (const auto& r : tracker.requests())
    EXPECT_EQ(r.target.find("/sprints"), std::string::npos) << r.target;
  // A later call still gets its usual parameter error, so processing continues normally after the
  // cancellation.
  EXPECT_EQ(error_of(server.call("delete_issue", R"({"issue_id":7})")),
            error(-32602, "failed to deserialize parameters: invalid type: integer `7`, expected a string"));
}

// The process ends cleanly while a call still waits on the tracker: the shared client and its
// transfer are released with the run time, and the call gets no answer.
TEST(IssueToolsShutdown, EndsCleanlyWithATrackerRequestInFlight) {
  // Each way of ending, SIGINT and closing stdin, is tried while a request is held 5s at the
  // tracker. The process must exit with code 0 within 3s, so it does not wait for that answer, and
  // it must write nothing more to stdout.
  for (const bool interrupt : {true, false}) {
    FakeServer tracker;
    Response slow = Response::json(200, "[]");
    slow.delay = 5s;
    tracker.on("GET", "/api/issues*", slow);
    ToolSession server(tracker.url());
    server.send_call(1, "search_issues", R"({"query":"slow"})");
    for (int i = 0; i < 200 && tracker.request_count() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(tracker.request_count(), 1u);
    if (interrupt)
      server.process().send_signal(SIGINT);
    else
      server.process().close_stdin();
    const ExitStatus s = server.process().wait(3s);
    EXPECT_TRUE(s.exited) << interrupt;
    EXPECT_EQ(s.code, 0) << interrupt << server.process().stderr_text();
    EXPECT_EQ(server.process().rest_of_stdout(), "") << interrupt;
  }
}

}  // namespace
