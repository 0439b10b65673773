// get_issue_timeline over stdio: the argument checks, the issue selection by query or ids, the
// requests, the result text and a failure part way through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tool_session.hpp"

namespace {

using namespace vtr::test;

// Every issue fetch carries this field list, so a route built with issue_target must equal the
// tool's request target exactly, query string included.
const std::string kFields =
    "?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name,minutes)),"
    "links(direction,linkType(name,sourceToTarget,targetToSource),issues(idReadable))";

// The caller passes the id already percent-encoded, such as "P%2F2" for "P/2", since routes match
// the literal target.
std::string issue_target(const std::string& encoded_id) {
  return "/api/issues/" + encoded_id + kFields;
}

// Each test gets a fresh fake tracker and a freshly started program, handshaken in ToolSession's
// constructor before any route is registered.
class TimelineTool : public ::testing::Test {
 protected:
  FakeServer tracker;
  ToolSession tools{tracker};
};

TEST_F(TimelineTool, SelectionIsCheckedBeforeAnyRequest) {
  // Both selectors present counts as "not both" even when one is empty; alone, a whitespace-only
  // query or an empty issue_ids list counts as missing.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "provide a non-empty query or issue_ids"},
      {R"({"query":" \t "})", "provide a non-empty query or issue_ids"},
      {R"({"issue_ids":[]})", "provide a non-empty query or issue_ids"},
      {R"({"issue_ids":[],"query":"x"})", "provide either query or issue_ids, not both"},
      {R"({"issue_ids":["P-1"],"query":""})", "provide either query or issue_ids, not both"},
  };
  for (const auto& [arguments, message] : cases) {
    const ToolAnswer a = tools.call("get_issue_timeline", arguments);
    // -32602 is the JSON-RPC invalid-params code.
    EXPECT_EQ(a.code, -32602) << arguments;
    EXPECT_EQ(a.message, message) << arguments;
  }
  // No request at all, so every check above runs before the tracker is contacted.
  EXPECT_EQ(tracker.request_count(), 0u);
  // A field of the wrong kind never reaches the body.
  const ToolAnswer bad = tools.call("get_issue_timeline", R"({"minutes_per_day":"8h"})");
  EXPECT_EQ(bad.code, -32602);
  // rfind at position 0 is a prefix check; the rest of the message is the decoder's text.
  EXPECT_EQ(bad.message.rfind("failed to deserialize parameters: ", 0), 0u) << bad.message;
}

TEST_F(TimelineTool, QueryModeChartsTheIssuesTheQueryFinds) {
  // The query is sent untrimmed and encoded; one page, no paging parameters.
  const std::string query = "/api/issues?fields=idReadable&query=%20project%3A%20P%20";
  // From the search result only idReadable is used; the summary "x" gives way to the one from the
  // full fetch.
  tracker.on("GET", query,
             Response::json(200, R"([{"idReadable":"P-1","summary":"x"},{"idReadable":"P-2"}])"));
  tracker.on("GET", issue_target("P-1"),
             Response::json(200, R"({"idReadable":"P-1","summary":"Design \"core\"","customFields":[
               {"name":"Start date","value":1704067200000},
               {"name":"Estimation","value":{"minutes":960,"presentation":"2d"}},
               {"name":"Assignee","value":[{"fullName":"Ann"},{"fullName":"Bob"}]}],
               "links":[{"direction":"OUTWARD","linkType":{"name":"Subtask","sourceToTarget":"parent for",
               "targetToSource":"subtask of"},"issues":[{"idReadable":"P-2"}]}]})"));
  tracker.on("GET", issue_target("P-2"),
             Response::json(200, R"({"idReadable":"P-2","summary":"Build","customFields":[
               {"name":"Due date","value":1706745600000}],
               "links":[{"direction":"INWARD","linkType":{"name":"Subtask","sourceToTarget":"parent for",
               "targetToSource":"subtask of"},"issues":[{"idReadable":"P-1"}]},
               {"linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for"},
               "issues":[{"idReadable":"P-1"}]}]})"));

  // 960 minutes at the default working day end two days after the start, on 2024-01-03. P-1's
  // outward "parent for" link makes P-2 a child; P-2's inward one makes P-1 its parent, and its
  // directionless "depends on" link counts as outward, adding P-1 as a dependency. P-2's due date
  // gives an end with no start.
  const ToolAnswer a = tools.call("get_issue_timeline", R"({"query":" project: P "})");
  ASSERT_TRUE(a.ok()) << a;
  EXPECT_EQ(*a.text, R"({
  "entries": [
    {
      "id": "P-1",
      "summary": "Design \"core\"",
      "start_date": "2024-01-01",
      "estimation_minutes": 960,
      "end_date": "2024-01-03",
      "end_date_stored": false,
      "assignee": "Ann, Bob",
      "dependencies": [],
      "children": [
        "P-2"
      ]
    },
    {
      "id": "P-2",
      "summary": "Build",
      "end_date": "2024-02-01",
      "end_date_stored": true,
      "dependencies": [
        "P-1"
      ],
      "parent": "P-1",
      "children": []
    }
  ]
})");
  // One search, then one fetch per found issue in the search's order.
  EXPECT_EQ(received(tracker), (std::vector<std::string>{"GET " + query, "GET " + issue_target("P-1"),
                                                         "GET " + issue_target("P-2")}));
}

TEST_F(TimelineTool, QueryWithoutMatchesGivesNoEntriesAfterOneRequest) {
  // An empty search ends the run with no fetch and an empty entries array.
  tracker.on("GET", "/api/issues?fields=idReadable&query=none", Response::json(200, "[]"));
  const ToolAnswer a = tools.call("get_issue_timeline", R"({"query":"none"})");
  ASSERT_TRUE(a.ok()) << a;
  EXPECT_EQ(*a.text, "{\n  \"entries\": []\n}");
  EXPECT_EQ(tracker.request_count(), 1u);
}

// Entries follow the issue_ids order and a repeated id is fetched again; minutes_per_day 60 turns
// 90 minutes into 1.5 days, rounded up to two, so 2024-01-01 ends on 2024-01-03.
TEST_F(TimelineTool, IdsModeKeepsTheCallersOrderAndRepeatsAndUsesTheSettings) {
  tracker.on("GET", issue_target("P%2F2"),
             Response::json(200, R"({"idReadable":"P-2","summary":"Two","customFields":[
               {"name":"Begin","value":{"value":1704067200000}},{"name":"Work","value":{"minutes":90}},
               {"name":"Owner","value":{"fullName":"Cy"}}],
               "links":[{"linkType":{"name":"Relates","sourceToTarget":"relates to","targetToSource":"relates to"},
               "issues":[{"idReadable":"P-9"}]}]})"));
  // An issue with only idReadable yields an empty summary and no optional members.
  tracker.on("GET", issue_target("P-1"), Response::json(200, R"({"idReadable":"P-1"})"));
  // "RELATES TO" matches the link's "relates to" regardless of case, and the link has no
  // direction, so it counts as outward.
  const ToolAnswer a =
      tools.call("get_issue_timeline",
                 R"({"issue_ids":["P/2","P-1","P/2"],"start_date_field":"Begin","estimation_field":"Work",
          "assignee_field":"Owner","dependency_link":"RELATES TO","minutes_per_day":60})");
  ASSERT_TRUE(a.ok()) << a;
  // Used for both the first and third entries, indented to its place inside the pretty output.
  const std::string two = R"({
      "id": "P-2",
      "summary": "Two",
      "start_date": "2024-01-01",
      "estimation_minutes": 90,
      "end_date": "2024-01-03",
      "end_date_stored": false,
      "assignee": "Cy",
      "dependencies": [
        "P-9"
      ],
      "children": []
    })";
  EXPECT_EQ(*a.text, "{\n  \"entries\": [\n    " + two + R"(,
    {
      "id": "P-1",
      "summary": "",
      "dependencies": [],
      "children": []
    },
    )" + two + "\n  ]\n}");
  EXPECT_EQ(received(tracker),
            (std::vector<std::string>{"GET " + issue_target("P%2F2"), "GET " + issue_target("P-1"),
                                      "GET " + issue_target("P%2F2")}));
}

// The run stops at P-3: P-1 and P-2 were fetched, P-4 and P-5 never are, giving three requests,
// and no entries come back, only a -32603 error naming the full URL and the response body.
TEST_F(TimelineTool, TheFirstFailureEndsTheRunWithoutEntries) {
  for (const char* id : {"P-1", "P-2", "P-4", "P-5"})
    tracker.on("GET", issue_target(id), Response::json(200, R"({"idReadable":")" + std::string(id) + "\"}"));
  tracker.on("GET", issue_target("P-3"), Response::json(404, "no such issue"));
  ToolAnswer a = tools.call("get_issue_timeline", R"({"issue_ids":["P-1","P-2","P-3","P-4","P-5"]})");
  EXPECT_EQ(a.code, -32603);
  EXPECT_EQ(a.message, "HTTP 404 from " + tracker.url() + issue_target("P-3") + ": no such issue");
  EXPECT_EQ(tracker.request_count(), 3u);

  // An issue that does not decode fails the same way, naming the URL.
  tracker.on("GET", issue_target("P-3"), Response::json(200, R"({"summary":"no id"})"));
  a = tools.call("get_issue_timeline", R"({"issue_ids":["P-3"]})");
  EXPECT_EQ(a.code, -32603);
  // Prefix check: the decode message may carry more text after the missing-field part.
  EXPECT_EQ(
      a.message.rfind(
          "decode response from " + tracker.url() + issue_target("P-3") + ": missing field `idReadable`", 0),
      0u)
      << a.message;
}

}  // namespace
