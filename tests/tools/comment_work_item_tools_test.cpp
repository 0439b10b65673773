// list_comments, add_comment, list_work_items, add_work_item and delete_work_item over stdio.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tool_session.hpp"

namespace {

using namespace vtr::test;

// Drives the comment and work-item tools through a ToolSession bound to a FakeServer. Each test
// checks three things: the requests the tracker receives, the result text byte for byte, and the
// JSON-RPC code and message on failure. Routes are registered with tracker.on before each call,
// and registering the same method and target again replaces the answer, so one test can cover
// success and then failure. list_comments goes through all the issue-details reads, while
// list_work_items, add_comment, add_work_item and delete_work_item each send a single request.
const std::string kIssue =
    "/api/issues/P-1?fields=idReadable,summary,description,"
    "customFields(name,value(login,fullName,presentation,name,minutes))";
// The comments read that list_comments answers from; it is the second request, right after the
// issue read.
const std::string kComments =
    "/api/issues/P-1/comments?fields=id,created,updated,text,author(login,fullName)";
// The list_work_items target, which asks for the work item id as well; this tool sends only this
// read and no issue read.
const std::string kWorkItems =
    "/api/issues/P-1/timeTracking/"
    "workItems?fields=id,date,duration(minutes,presentation),author(login,fullName),text";

// tools is built from tracker, so tracker must stay declared first: members are constructed in
// declaration order and destroyed in reverse.
class CommentAndWorkItemTools : public ::testing::Test {
 protected:
  FakeServer tracker;
  ToolSession tools{tracker};
};

// In the comments answer, a null text becomes an empty string, and missing created and updated
// become null. A missing fullName becomes empty, and quotes and newlines in the text survive the
// round trip.
TEST_F(CommentAndWorkItemTools, CommentsAreListedFromTheIssueDetails) {
  tracker.on("GET", kIssue, Response::json(200, R"({"idReadable":"P-1"})"));
  tracker.on("GET", kComments, Response::json(200, R"([
    {"id":"c1","created":1700000000000,"updated":1700000001000,"text":"Looks \"good\"\nto me",
     "author":{"login":"ann","fullName":"Ann"}},
    {"id":"c2","text":null,"author":{"login":"bob"}}])"));
  // The work items, sprints and links reads fail: that changes nothing here.
  const ToolAnswer a = tools.call("list_comments", R"({"issue_id":"P-1"})");
  ASSERT_TRUE(a.ok()) << a;
  EXPECT_EQ(*a.text, R"([
  {
    "id": "c1",
    "created": 1700000000000,
    "updated": 1700000001000,
    "text": "Looks \"good\"\nto me",
    "author": {
      "login": "ann",
      "fullName": "Ann"
    }
  },
  {
    "id": "c2",
    "created": null,
    "updated": null,
    "text": "",
    "author": {
      "login": "bob",
      "fullName": ""
    }
  }
])");
  // Five requests means list_comments still sends every issue-details read, including the three
  // with no route, even though it answers with the comments alone.
  EXPECT_EQ(tracker.request_count(), 5u);
  EXPECT_EQ(received(tracker).at(1), "GET " + kComments);

  // With an empty array as the comments answer, the result is "[]" rather than an error.
  tracker.on("GET", kComments, Response::json(200, "[]"));
  const ToolAnswer none = tools.call("list_comments", R"({"issue_id":"P-1"})");
  ASSERT_TRUE(none.ok()) << none;
  EXPECT_EQ(*none.text, "[]");
}

// A failed comments read is not absorbed like the other detail reads, yet all five reads are still
// made before the call fails.
TEST_F(CommentAndWorkItemTools, AFailedCommentsReadIsAnErrorNotAnEmptyList) {
  tracker.on("GET", kIssue, Response::json(200, R"({"idReadable":"P-1"})"));
  tracker.on("GET", kComments, Response::text(403, "denied"));
  ToolAnswer a = tools.call("list_comments", R"({"issue_id":"P-1"})");
  // -32603 is the JSON-RPC internal error, and its message holds the status, the full URL and the
  // tracker's body.
  EXPECT_EQ(a.code, -32603);
  EXPECT_EQ(a.message, "HTTP 403 from " + tracker.url() + kComments + ": denied");
  EXPECT_EQ(tracker.request_count(), 5u);

  // One comment without an id spoils the list.
  tracker.on("GET", kComments, Response::json(200, R"([{"id":"c1"},{"text":"no id"}])"));
  a = tools.call("list_comments", R"({"issue_id":"P-1"})");
  EXPECT_EQ(a.code, -32603);
  // rfind(prefix, 0) == 0 is a starts-with test, since the decode message may continue past the
  // field name.
  EXPECT_EQ(a.message.rfind("decode response from " + tracker.url() + kComments + ": missing field `id`", 0),
            0u)
      << a.message;
}

// When the issue read itself fails, the call stops after that one request and reports the issue
// read's error, not a comments error.
TEST_F(CommentAndWorkItemTools, CommentsOfAnUnknownIssueFailWithTheIssueRead) {
  tracker.on("GET", kIssue, Response::text(404, "Issue not found"));
  const ToolAnswer a = tools.call("list_comments", R"({"issue_id":"P-1"})");
  EXPECT_EQ(a.code, -32603);
  EXPECT_EQ(a.message, "HTTP 404 from " + tracker.url() + kIssue + ": Issue not found");
  EXPECT_EQ(tracker.request_count(), 1u);
}

// The id is percent-encoded in the path (a space becomes %20) but echoed unencoded in the answer.
// The text is posted exactly as given, whether empty or padded.
TEST_F(CommentAndWorkItemTools, AddCommentPostsTheTextAsGiven) {
  const std::string target = "/api/issues/P%201/comments?fields=id,text";
  tracker.on("POST", target, Response::json(200, R"({"id":"c9","text":""})"));
  ToolAnswer a = tools.call("add_comment", R"({"issue_id":"P 1","text":""})");
  ASSERT_TRUE(a.ok()) << a;
  EXPECT_EQ(*a.text, "{\n  \"ok\": true,\n  \"issue_id\": \"P 1\"\n}");
  ASSERT_EQ(tracker.request_count(), 1u);
  EXPECT_EQ(received(tracker).at(0), "POST " + target);
  EXPECT_EQ(tracker.requests().at(0).body, R"({"text":""})");

  // A 500 on the comment POST fails the call, and the padded text shows that nothing is trimmed on
  // this path either.
  tracker.on("POST", target, Response::text(500, "down"));
  a = tools.call("add_comment", R"({"issue_id":"P 1","text":"  hi  "})");
  EXPECT_EQ(a.code, -32603);
  EXPECT_EQ(a.message, "HTTP 500 from " + tracker.url() + target + ": down");
  EXPECT_EQ(tracker.request_count(), 2u);  // a POST is never repeated
  EXPECT_EQ(tracker.requests().at(1).body, R"({"text":"  hi  "})");
}

// Each work item is written with all five members. Absent ones become 0, empty strings or zero
// minutes, and unknown members such as $type are dropped.
TEST_F(CommentAndWorkItemTools, WorkItemsAreListedWithEveryMember) {
  tracker.on("GET", kWorkItems, Response::json(200, R"([
    {"id":"w1","date":1700000000000,"duration":{"minutes":90,"presentation":"1h 30m"},
     "author":{"login":"ann","fullName":"Ann"},"text":"review","$type":"IssueWorkItem"},
    {"id":"w2"}])"));
  ToolAnswer a = tools.call("list_work_items", R"({"issue_id":"P-1"})");
  ASSERT_TRUE(a.ok()) << a;
  EXPECT_EQ(*a.text, R"([
  {
    "id": "w1",
    "date": 1700000000000,
    "duration": {
      "minutes": 90,
      "presentation": "1h 30m"
    },
    "author": {
      "login": "ann",
      "fullName": "Ann"
    },
    "text": "review"
  },
  {
    "id": "w2",
    "date": 0,
    "duration": {
      "minutes": 0,
      "presentation": ""
    },
    "author": {
      "login": "",
      "fullName": ""
    },
    "text": ""
  }
])");
  // Exactly one request: the work items are read without reading the issue first.
  EXPECT_EQ(received(tracker), std::vector<std::string>{"GET " + kWorkItems});

  // Unlike in comments, a null text in a work item is a decode error, not an empty string.
  tracker.on("GET", kWorkItems, Response::json(200, R"([{"id":"w1","text":null}])"));
  a = tools.call("list_work_items", R"({"issue_id":"P-1"})");
  EXPECT_EQ(a.code, -32603);
  EXPECT_EQ(a.message.rfind("decode response from " + tracker.url() + kWorkItems + ": invalid type: null", 0),
            0u)
      << a.message;
}

// The checks run before any request: zero minutes or an empty description means no POST, while a
// single space passes as a description. Minutes are posted as a presentation string, so 90 becomes
// "90m" and 1 becomes "1m".
TEST_F(CommentAndWorkItemTools, AddWorkItemChecksThenPosts) {
  const std::string target =
      "/api/issues/P-1/timeTracking/workItems?fields=date,duration(minutes),author(login),text";
  tracker.on("POST", target, Response::json(200, "{}"));
  struct Case {
    const char* arguments;
    std::string outcome;              // result text or "error <code>: <message>"
    std::optional<std::string> body;  // what was posted, if anything
  };
  const Case cases[] = {
      {R"({"issue_id":"P-1","minutes":90,"description":"pairing"})",
       "{\n  \"ok\": true,\n  \"issue_id\": \"P-1\",\n  \"minutes\": 90\n}",
       R"({"duration":{"presentation":"90m"},"text":"pairing"})"},
      {R"({"issue_id":"P-1","minutes":1,"description":" "})",
       "{\n  \"ok\": true,\n  \"issue_id\": \"P-1\",\n  \"minutes\": 1\n}",
       R"({"duration":{"presentation":"1m"},"text":" "})"},
      {R"({"issue_id":"P-1","minutes":0,"description":""})", "error -32603: minutes must be positive", {}},
      {R"({"issue_id":"P-1","minutes":5,"description":""})", "error -32603: description is required", {}},
  };
  for (const auto& c : cases) {
    // Requests are cleared per case, so the size check counts only this call's POST.
    tracker.clear_requests();
    const ToolAnswer a = tools.call("add_work_item", c.arguments);
    EXPECT_EQ(a.ok() ? *a.text : "error " + std::to_string(a.code) + ": " + a.message, c.outcome)
        << c.arguments;
    const auto requests = tracker.requests();
    // One request when a body is expected, none when the checks reject the arguments.
    ASSERT_EQ(requests.size(), c.body ? 1u : 0u) << c.arguments;
    if (c.body) {
      EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST " + target);
      EXPECT_EQ(requests[0].body, *c.body);
    }
  }
  // Minutes that are not an unsigned 32-bit number never reach the tool.
  for (const char* minutes : {"-1", "4294967296", "1.5", "\"90\""}) {
    const ToolAnswer a = tools.call(
        "add_work_item", std::string(R"({"issue_id":"P-1","description":"d","minutes":)") + minutes + "}");
    // -32602 is the invalid-params code. -1 and 1.5 are not unsigned integers, 4294967296 is one
    // past the u32 maximum, and "90" is a string.
    EXPECT_EQ(a.code, -32602) << minutes;
  }
}

// Both path segments are percent-encoded ('/' as %2F, a space as %20, é as two UTF-8 bytes), while
// the answer echoes the raw work item id.
TEST_F(CommentAndWorkItemTools, DeleteWorkItemEncodesBothIds) {
  const std::string target = "/api/issues/P%2F1/timeTracking/workItems/w%201%C3%A9";
  tracker.on("DELETE", target, Response(204));
  ToolAnswer a = tools.call("delete_work_item", R"({"issue_id":"P/1","work_item_id":"w 1é"})");
  ASSERT_TRUE(a.ok()) << a;
  EXPECT_EQ(*a.text, "{\n  \"ok\": true,\n  \"deleted_work_item_id\": \"w 1é\"\n}");
  EXPECT_EQ(received(tracker), std::vector<std::string>{"DELETE " + target});

  // No route is registered for this target, so the fake answers 404, which becomes an internal
  // error. Only the prefix is compared because the body is the fake's own text.
  a = tools.call("delete_work_item", R"({"issue_id":"P-1","work_item_id":"gone"})");
  EXPECT_EQ(a.code, -32603);
  EXPECT_EQ(
      a.message.rfind("HTTP 404 from " + tracker.url() + "/api/issues/P-1/timeTracking/workItems/gone: ", 0),
      0u)
      << a.message;
}

}  // namespace
