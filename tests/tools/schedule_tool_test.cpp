// set_issue_schedule over stdio: the date-field updates (with the type lookup after a 400), the
// estimation command, the answer, and the checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tool_session.hpp"

namespace {

using namespace vtr::test;

// Dates are written by POSTing customFields to the issue itself, and every date update in the
// cases goes to this target.
const std::string kIssue = "/api/issues/P-1?fields=idReadable,customFields(name,value)";
// The projects lookup is sent only after a date update gets a 400, to find the issue's project.
const std::string kProjects =
    "/api/admin/"
    "projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)";
// Field settings of project 0-7, the id that the scripted projects list gives to shortName P, the
// prefix of P-1.
const std::string kProjectFields = "/api/admin/projects/0-7/customFields?fields=$type,field(name)";

// A one-field update body whose value is an unquoted count of epoch milliseconds; for example,
// 2024-01-01 gives 1704067200000.
std::string date_body(const std::string& field, const std::string& type, const std::string& millis) {
  return R"({"customFields":[{"name":")" + field + R"(","$type":")" + type + R"(","value":)" + millis + "}]}";
}

// One recorded request reduced to what the cases compare. The printer lets gtest show mismatching
// vectors.
struct Sent {
  std::string request;  // "METHOD target"
  std::string body;
  bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << s.request << " " << s.body;
}

// One scripted run: the arguments and tracker answers going in, and the requests and answer text
// expected out. command_answer defaults to 200, so most cases leave it unset.
struct Case {
  const char* what;
  const char* arguments;
  std::vector<Response> issue_answers;  // the answers to the date updates, in turn
  std::string project_field_settings;   // empty: no project lookup is scripted
  std::vector<Sent> sent;
  std::string answer;  // the result text, or "error <code>: <message>"
  Response command_answer = Response(200);
};

TEST(ScheduleTool, RequestsAndAnswers) {
  // Midnight UTC of 2024-01-01 and 2024-02-01 in epoch milliseconds, 31 days or 2678400000 ms
  // apart.
  const std::string jan1 = "1704067200000", feb1 = "1706745600000";
  // Dates go before the estimation command, and the start date before the due date whatever the
  // argument order. Each date is its own POST, and one scripted 200 serves both updates. After a
  // 400, the field's project type is looked up; SimpleProjectCustomField is retried as
  // SimpleIssueCustomField, while a date type keeps the first 400. A bad date stops everything
  // after it, estimation included, and an empty date is refused before any request.
  const Case cases[] = {
      {"estimation only",
       R"({"issue_id":"P-1","estimation_minutes":90})",
       {},
       "",
       {{"POST /api/commands", R"({"query":"Estimation 90m","issues":[{"idReadable":"P-1"}]})"}},
       "{\n  \"ok\": true,\n  \"issue_id\": \"P-1\",\n  \"applied\": {\n    \"Estimation\": \"90m\"\n  }\n}"},
      {"zero estimation is sent",
       R"({"issue_id":"P-1","estimation_minutes":0})",
       {},
       "",
       {{"POST /api/commands", R"({"query":"Estimation 0m","issues":[{"idReadable":"P-1"}]})"}},
       "{\n  \"ok\": true,\n  \"issue_id\": \"P-1\",\n  \"applied\": {\n    \"Estimation\": \"0m\"\n  }\n}"},
      {"both dates, start first",
       R"({"issue_id":"P-1","due_date":"2024-02-01","start_date":"2024-01-01"})",
       {Response(200)},
       "",
       {{"POST " + kIssue, date_body("Start date", "DateIssueCustomField", jan1)},
        {"POST " + kIssue, date_body("Due date", "DateIssueCustomField", feb1)}},
       "{\n  \"ok\": true,\n  \"issue_id\": \"P-1\",\n  \"applied\": {\n    \"Start date\": \"2024-01-01\",\n"
       "    \"Due date\": \"2024-02-01\"\n  }\n}"},
      {"one field named twice keeps one member, the due date",
       R"({"issue_id":"P-1","start_date":"2024-01-01","due_date":"2024-02-01","start_date_field":"Due date",
           "estimation_minutes":30})",
       {Response(200)},
       "",
       {{"POST " + kIssue, date_body("Due date", "DateIssueCustomField", jan1)},
        {"POST " + kIssue, date_body("Due date", "DateIssueCustomField", feb1)},
        {"POST /api/commands", R"({"query":"Estimation 30m","issues":[{"idReadable":"P-1"}]})"}},
       "{\n  \"ok\": true,\n  \"issue_id\": \"P-1\",\n  \"applied\": {\n    \"Due date\": \"2024-02-01\",\n"
       "    \"Estimation\": \"30m\"\n  }\n}"},
      {"after a 400 the field's declared type is tried",
       R"({"issue_id":"P-1","start_date":"2024-01-01","start_date_field":"Kickoff"})",
       {Response::json(400, R"({"error":"type"})"), Response(200)},
       R"([{"$type":"DateProjectCustomField","field":{"name":"Other"}},
           {"$type":"SimpleProjectCustomField","field":{"name":"Kickoff"}}])",
       {{"POST " + kIssue, date_body("Kickoff", "DateIssueCustomField", jan1)},
        {"GET " + kProjects, ""},
        {"GET " + kProjectFields, ""},
        {"POST " + kIssue, date_body("Kickoff", "SimpleIssueCustomField", jan1)}},
       "{\n  \"ok\": true,\n  \"issue_id\": \"P-1\",\n  \"applied\": {\n    \"Kickoff\": \"2024-01-01\"\n  "
       "}\n}"},
      {"a declared date type keeps the first 400",
       R"({"issue_id":"P-1","due_date":"2024-02-01"})",
       {Response::json(400, R"({"error":"type"})")},
       R"([{"$type":"DateProjectCustomField","field":{"name":"Due date"}}])",
       {{"POST " + kIssue, date_body("Due date", "DateIssueCustomField", feb1)},
        {"GET " + kProjects, ""},
        {"GET " + kProjectFields, ""}},
       "error -32603: HTTP 400 from {url}" + kIssue + R"(: {"error":"type"})"},
      {"a bad date after a written one: no rollback",
       R"({"issue_id":"P-1","start_date":"2024-01-01","due_date":"2024-02-30","estimation_minutes":5})",
       {Response(200)},
       "",
       {{"POST " + kIssue, date_body("Start date", "DateIssueCustomField", jan1)}},
       "error -32603: expected YYYY-MM-DD, got `2024-02-30`"},
      {"an empty date is given and refused",
       R"({"issue_id":"P-1","start_date":""})",
       {},
       "",
       {},
       "error -32603: expected YYYY-MM-DD, got ``"},
      {"nothing to apply",
       R"({"issue_id":"P-1","start_date_field":"X","due_date_field":"Y"})",
       {},
       "",
       {},
       "error -32602: provide at least one of start_date, due_date, or estimation_minutes"},
      {"a failed command is not retried",
       R"({"issue_id":"P-1","estimation_minutes":15})",
       {},
       "",
       {{"POST /api/commands", R"({"query":"Estimation 15m","issues":[{"idReadable":"P-1"}]})"}},
       "error -32603: HTTP 500 from {url}/api/commands: boom",
       Response::text(500, "boom")},
  };
  // A fresh fake and session per case, so routes and recorded requests do not carry over between
  // cases.
  for (const auto& c : cases) {
    FakeServer tracker;
    ToolSession tools(tracker);
    if (!c.issue_answers.empty()) tracker.on("POST", kIssue, c.issue_answers);
    tracker.on("POST", "/api/commands", c.command_answer);
    // The projects list has two entries, so the cases check that 0-7, not the first entry, is
    // picked.
    if (!c.project_field_settings.empty()) {
      tracker.on("GET", kProjects,
                 Response::json(200, R"([{"id":"0-3","shortName":"PP"},{"id":"0-7","shortName":"P"}])"));
      tracker.on("GET", kProjectFields, Response::json(200, c.project_field_settings));
    }

    const ToolAnswer a = tools.call("set_issue_schedule", c.arguments);
    std::string expected = c.answer;
    // {url} stands for the fake's address, known only while it runs; 5 is the placeholder's
    // length.
    if (const auto at = expected.find("{url}"); at != std::string::npos)
      expected.replace(at, 5, tracker.url());
    // Success and error fold into one string, so a single comparison reports either outcome.
    EXPECT_EQ(a.ok() ? *a.text : "error " + std::to_string(a.code) + ": " + a.message, expected) << c.what;

    std::vector<Sent> sent;
    // GET requests record empty bodies, matching the "" in the expected entries.
    for (const auto& r : tracker.requests()) sent.push_back({r.method + " " + r.target, r.body});
    EXPECT_EQ(sent, c.sent) << c.what;
  }
}

}  // namespace
