// get_issue, list_issue_custom_fields and get_issue_activities over stdio against the fake
// tracker: the requests it receives, the result texts byte for byte, and the failures.
#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

#include "tools/tool_session.hpp"

namespace {

using namespace vtr::test;

// get_issue sends the five kDetails reads in this order. The issue read must succeed; a failure in
// any later read turns into a line in warnings and an empty list in that part's place.
// list_issue_custom_fields is a single read whose answer is cut down to name and value pairs.
// get_issue_activities reads in pages of $top=100 and $skip. serve_history installs one route that
// answers any page by parsing $skip out of the target, which lets the paging cases vary both the
// history length and the page size.
const std::string kDetailsIssue =
    "/api/issues/PROJ-1?fields=idReadable,summary,description,"
    "customFields(name,value(login,fullName,presentation,name,minutes))";
const std::string kDetailsComments =
    "/api/issues/PROJ-1/comments?fields=id,created,updated,text,author(login,fullName)";
const std::string kDetailsWorkItems =
    "/api/issues/PROJ-1/timeTracking/workItems?fields=date,duration(minutes,presentation),"
    "author(login,fullName),text";
// No test here routes the sprints read, so it always gets the fake's 404.
const std::string kDetailsSprints =
    "/api/issues/PROJ-1/sprints?fields=id,name,isCurrent,start,finish,archived";
const std::string kDetailsLinks =
    "/api/issues/PROJ-1/links?fields=linkType(name,localizedName,sourceToTarget,targetToSource,"
    "directed),issues(idReadable,summary,resolved)";

class IssueReadingTools : public ::testing::Test {
 protected:
  FakeServer tracker;
  ToolSession tools{tracker};
};

// A null description becomes an empty string. Members inside a custom field value, such as $type,
// are kept, while the issue's own $type is dropped. Each linked issue is filled out with an empty
// description and empty customFields.
TEST_F(IssueReadingTools, GetIssueShowsEveryPartAndTheWarningsOfTheFailedOnes) {
  tracker.on("GET", kDetailsIssue,
             Response::json(200, R"({"idReadable":"PROJ-1","summary":"Fix it","description":null,
               "customFields":[{"name":"Priority","value":{"name":"Major","$type":"EnumBundleElement"}}],
               "$type":"Issue"})"));
  tracker.on("GET", kDetailsComments, Response::json(200, R"([{"id":"c1","created":1700000000000,"text":null,
               "author":{"login":"ann","fullName":"Ann"}}])"));
  tracker.on("GET", kDetailsWorkItems,
             Response::json(200, R"([{"date":1700000000000,"duration":{"minutes":90,"presentation":"1h 30m"},
               "author":{"login":"bob","fullName":"Bob"},"text":"review"}])"));
  // The sprints read has no route: the fake answers 404.
  tracker.on("GET", kDetailsLinks,
             Response::json(200, R"([{"linkType":{"name":"Depend","sourceToTarget":"depends on",
               "targetToSource":"is required for","directed":true},
               "issues":[{"idReadable":"PROJ-2","summary":"Other","resolved":1700000000001}]}])"));

  const ToolAnswer a = tools.call("get_issue", R"({"issue_id":"PROJ-1"})");
  ASSERT_TRUE(a.ok()) << a;
  EXPECT_EQ(*a.text, R"({
  "issue": {
    "idReadable": "PROJ-1",
    "summary": "Fix it",
    "description": "",
    "customFields": [
      {
        "name": "Priority",
        "value": {
          "name": "Major",
          "$type": "EnumBundleElement"
        }
      }
    ]
  },
  "comments": [
    {
      "id": "c1",
      "created": 1700000000000,
      "updated": null,
      "text": "",
      "author": {
        "login": "ann",
        "fullName": "Ann"
      }
    }
  ],
  "workItems": [
    {
      "date": 1700000000000,
      "duration": {
        "minutes": 90,
        "presentation": "1h 30m"
      },
      "author": {
        "login": "bob",
        "fullName": "Bob"
      },
      "text": "review"
    }
  ],
  "sprints": [],
  "links": [
    {
      "linkType": {
        "name": "Depend",
        "sourceToTarget": "depends on",
        "targetToSource": "is required for",
        "directed": true
      },
      "issues": [
        {
          "idReadable": "PROJ-2",
          "summary": "Other",
          "description": "",
          "resolved": 1700000000001,
          "customFields": []
        }
      ]
    }
  ],
  "warnings": [
    "sprints: HTTP 404 from )" +
                         tracker.url() + kDetailsSprints + R"(: no route for GET )" + kDetailsSprints + R"("
  ]
})");
  // All five reads are made in this fixed order, even though the sprints read fails.
  EXPECT_EQ(received(tracker), (std::vector<std::string>{"GET " + kDetailsIssue, "GET " + kDetailsComments,
                                                         "GET " + kDetailsWorkItems, "GET " + kDetailsSprints,
                                                         "GET " + kDetailsLinks}));
  // The session's token is sent as a Bearer authorization header.
  EXPECT_EQ(tracker.requests().at(0).header("authorization"), "Bearer perm:tools-token");
}

// A failed issue read ends the call before any other detail read, and the JSON error body is
// quoted raw in the message.
TEST_F(IssueReadingTools, GetIssueOfAnUnknownIssueFailsAfterOneRequest) {
  tracker.on("GET", kDetailsIssue, Response::json(404, R"({"error":"Not Found"})"));
  const ToolAnswer a = tools.call("get_issue", R"({"issue_id":"PROJ-1"})");
  EXPECT_EQ(a.code, -32603);
  EXPECT_EQ(a.message, "HTTP 404 from " + tracker.url() + kDetailsIssue + R"(: {"error":"Not Found"})");
  EXPECT_EQ(tracker.request_count(), 1u);
}

// The custom-fields query; unlike the details read, it asks for $type, which then passes through
// to the result.
const std::string kCustomFields =
    "?fields=customFields(name,value($type,name,presentation,fullName,login,minutes,text))";

// A missing value and an explicit null both come out as null, and the field's own $type is
// dropped. Members outside customFields, such as idReadable, are ignored, and whitespace after the
// body is accepted.
TEST_F(IssueReadingTools, CustomFieldsAreListedAsNameAndValue) {
  // The id is encoded byte for byte; the fields list goes as it is.
  const std::string target = "/api/issues/A%20B%2F%C3%A9" + kCustomFields;
  tracker.on("GET", target, Response::json(200, R"({"customFields":[
               {"name":"Estimation","value":{"$type":"PeriodValue","minutes":90,"presentation":"1h 30m"}},
               {"name":"Due date"},{"name":"State","value":null,"$type":"StateIssueCustomField"}],
               "idReadable":"X-1"}  )"));
  const ToolAnswer a = tools.call("list_issue_custom_fields", R"({"issue_id":"A B/é"})");
  ASSERT_TRUE(a.ok()) << a;
  EXPECT_EQ(*a.text, R"([
  {
    "name": "Estimation",
    "value": {
      "$type": "PeriodValue",
      "minutes": 90,
      "presentation": "1h 30m"
    }
  },
  {
    "name": "Due date",
    "value": null
  },
  {
    "name": "State",
    "value": null
  }
])");
  EXPECT_EQ(received(tracker), std::vector<std::string>{"GET " + target});
}

TEST_F(IssueReadingTools, CustomFieldAnswersThatDoNotDecode) {
  // Each case replaces the route's answer. A body without a customFields member is an empty list,
  // while trailing text, a field without a name, or an empty body are decode errors.
  const std::string target = "/api/issues/X-1" + kCustomFields;
  struct Case {
    const char* body;
    const char* reader_message;  // the start of the reader's text, "" for success
  };
  const Case cases[] = {
      {R"({"idReadable":"X-1"})", ""},
      {R"({"customFields":[]} x)", "trailing characters"},
      {R"({"customFields":[{"value":1}]})", "missing field `name`"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    tracker.on("GET", target, Response::json(200, c.body));
    const ToolAnswer a = tools.call("list_issue_custom_fields", R"({"issue_id":"X-1"})");
    // An empty reader_message marks the one case that must succeed.
    if (*c.reader_message == '\0') {
      ASSERT_TRUE(a.ok()) << c.body << a;
      EXPECT_EQ(*a.text, "[]");
      continue;
    }
    EXPECT_EQ(a.code, -32603) << c.body;
    const std::string prefix = "decode response from " + tracker.url() + target + ": " + c.reader_message;
    // Only the start is compared, since the reader's message may continue past the text given.
    EXPECT_EQ(a.message.substr(0, prefix.size()), prefix) << a.message;
  }
}

// ---- activity history

const std::string kActivities =
    "/api/issues/PROJ-1/activities?fields=id,timestamp,author(login,fullName),category(id),"
    "field(name,customField(name)),added(name,id,localizedName,shortName,text),"
    "removed(name,id,localizedName,shortName,text)";

// A tracker holding `total` activities, answering pages of `page` (100 unless it overfills).
void serve_history(FakeServer& tracker, int total, int page = 100) {
  // The trailing * lets this route match any $top and $skip suffix. The handler answers ids from
  // a<skip> up to a<skip+page-1>, stopping at total. For total 250 and page 100, skip 200 gives
  // a200..a249, a short page of 50.
  tracker.on("GET", kActivities + "*", [total, page](const Request& r) {
    const std::string target = r.target;
    const auto at = target.find("&$skip=");
    int skip = 0;
    // The offset 7 is the length of "&$skip=", so parsing starts at the digits; skip stays 0 if no
    // number can be read.
    std::from_chars(target.data() + at + 7, target.data() + target.size(), skip);
    std::string body = "[";
    for (int i = skip; i < total && i < skip + page; ++i)
      body += (i > skip ? "," : "") + std::string(R"({"id":"a)") + std::to_string(i) + R"("})";
    return Response::json(200, body + "]");
  });
}

// Builds the exact request lines for pages starting at the given skips, each asking for $top=100.
std::vector<std::string> page_targets(std::initializer_list<int> skips) {
  std::vector<std::string> out;
  for (int s : skips) out.push_back("GET " + kActivities + "&$top=100&$skip=" + std::to_string(s));
  return out;
}

// Without a limit, one page of 100 is read. With limit 0, one request is still sent but nothing is
// answered. Reading stops once the limit is reached or a page comes back short, including an empty
// page at the end of an exact multiple of 100.
TEST(ActivityHistory, PagesAreReadUntilTheLimitOrAShortPage) {
  struct Case {
    const char* arguments;
    int total;
    int page;
    std::vector<std::string> requests;
    std::size_t answered;
  };
  // For example, limit 150 over 250 reads skips 0 and 100 and keeps 150 of 200. Limit 250 over 200
  // needs a third page, which comes back empty at skip 200.
  const Case cases[] = {
      {R"({"issue_id":"PROJ-1"})", 250, 100, page_targets({0}), 100},
      {R"({"issue_id":"PROJ-1","limit":0})", 250, 100, page_targets({0}), 0},
      {R"({"issue_id":"PROJ-1","limit":150})", 250, 100, page_targets({0, 100}), 150},
      {R"({"issue_id":"PROJ-1","limit":250})", 200, 100, page_targets({0, 100, 200}), 200},
      {R"({"issue_id":"PROJ-1","limit":300})", 100, 100, page_targets({0, 100}), 100},
      {R"({"issue_id":"PROJ-1","limit":120})", 40, 100, page_targets({0}), 40},
      // An overfull page counts as full: the next one starts 100 further, the surplus is cut.
      {R"({"issue_id":"PROJ-1","limit":260})", 400, 150, page_targets({0, 100}), 260},
  };
  FakeServer tracker;
  ToolSession tools(tracker);
  for (const auto& c : cases) {
    tracker.clear_requests();
    serve_history(tracker, c.total, c.page);
    const ToolAnswer a = tools.call("get_issue_activities", c.arguments);
    ASSERT_TRUE(a.ok()) << c.arguments << a;
    EXPECT_EQ(received(tracker), c.requests) << c.arguments;
    // The pages in the order read, each as the tracker answered it, cut to the limit.
    std::vector<std::string> expected;
    // Pages step by 100 whatever the page size, so an overfull page repeats ids: page size 150
    // gives a0..a149, then a100..a249, cut to 260.
    for (int skip = 0; expected.size() < c.answered; skip += 100)
      for (int i = skip; i < c.total && i < skip + c.page; ++i) expected.push_back("a" + std::to_string(i));
    expected.resize(c.answered);
    std::vector<std::string> ids;
    // The ids are compared after parsing, so the check does not depend on how each activity is
    // formatted.
    const boost::json::value list = boost::json::parse(*a.text);
    for (const auto& activity : list.as_array()) ids.emplace_back(activity.at("id").as_string());
    EXPECT_EQ(ids, expected) << c.arguments;
  }
}

// Each activity is written with all eight members in a fixed order, and $type is dropped. A
// missing timestamp becomes 0, and a missing author or category gets empty strings. A field
// without customField gets null, missing added and removed become null, and a non-array added such
// as "x" passes through unchanged.
TEST_F(IssueReadingTools, ActivitiesAreWrittenWithEveryMemberInOrder) {
  tracker.on("GET", kActivities + "&$top=100&$skip=0", Response::json(200, R"([
      {"id":"1-1","timestamp":1700000000000,"author":{"login":"ann","fullName":"Ann"},
       "category":{"id":"CustomFieldCategory"},"field":{"name":"State","customField":{"name":"State"}},
       "added":[{"name":"Fixed","id":"v2"}],"removed":[{"name":"Open","id":"v1"}],
       "$type":"CustomFieldActivityItem"},
      {"id":"1-2","category":{"id":"CommentsCategory"},"field":{"name":"comment"}},
      {"id":"1-3","field":null,"added":"x"}])"));
  const ToolAnswer a = tools.call("get_issue_activities", R"({"issue_id":"PROJ-1"})");
  ASSERT_TRUE(a.ok()) << a;
  EXPECT_EQ(*a.text, R"([
  {
    "id": "1-1",
    "timestamp": 1700000000000,
    "author": {
      "login": "ann",
      "fullName": "Ann"
    },
    "category": {
      "id": "CustomFieldCategory"
    },
    "field": {
      "name": "State",
      "customField": {
        "name": "State"
      }
    },
    "added": [
      {
        "name": "Fixed",
        "id": "v2"
      }
    ],
    "removed": [
      {
        "name": "Open",
        "id": "v1"
      }
    ]
  },
  {
    "id": "1-2",
    "timestamp": 0,
    "author": {
      "login": "",
      "fullName": ""
    },
    "category": {
      "id": "CommentsCategory"
    },
    "field": {
      "name": "comment",
      "customField": null
    },
    "added": null,
    "removed": null
  },
  {
    "id": "1-3",
    "timestamp": 0,
    "author": {
      "login": "",
      "fullName": ""
    },
    "category": {
      "id": ""
    },
    "field": null,
    "added": "x",
    "removed": null
  }
])");
}

// The first page holds exactly 100 items, so with limit 200 a second read is needed. A failure on
// that read fails the whole call instead of returning the first page.
TEST_F(IssueReadingTools, AFailureOnAnyPageFailsTheWholeHistory) {
  std::string full = "[";
  for (int i = 0; i < 100; ++i)
    full += (i ? "," : "") + std::string(R"({"id":"a)") + std::to_string(i) + "\"}";
  full += "]";
  const std::string first = kActivities + "&$top=100&$skip=0";
  const std::string second = kActivities + "&$top=100&$skip=100";
  tracker.on("GET", first, Response::json(200, full));

  tracker.on("GET", second, Response::json(400, "bad page"));
  ToolAnswer a = tools.call("get_issue_activities", R"({"issue_id":"PROJ-1","limit":200})");
  EXPECT_EQ(a.code, -32603);
  EXPECT_EQ(a.message, "HTTP 400 from " + tracker.url() + second + ": bad page");

  // One undecodable activity spoils its page, even among sound ones.
  tracker.on("GET", second, Response::json(200, R"([{"id":"b1"},{"id":"b2","author":null}])"));
  a = tools.call("get_issue_activities", R"({"issue_id":"PROJ-1","limit":200})");
  EXPECT_EQ(a.code, -32603);
  // An author of null is a type error, whereas a missing author decodes to empty strings.
  const std::string prefix = "decode response from " + tracker.url() + second + ": invalid type: null";
  EXPECT_EQ(a.message.substr(0, prefix.size()), prefix) << a.message;
}

// Only the issue id is encoded ('/' as %2F); the fields and paging parameters are sent as they
// stand.
TEST_F(IssueReadingTools, ActivityIssueIdIsEncoded) {
  const std::string target =
      "/api/issues/PROJ%2F1/activities?fields=id,timestamp,author(login,fullName),category(id),"
      "field(name,customField(name)),added(name,id,localizedName,shortName,text),"
      "removed(name,id,localizedName,shortName,text)&$top=100&$skip=0";
  tracker.on("GET", target, Response::json(200, "[]"));
  const ToolAnswer a = tools.call("get_issue_activities", R"({"issue_id":"PROJ/1"})");
  ASSERT_TRUE(a.ok()) << a;
  EXPECT_EQ(*a.text, "[]");
  EXPECT_EQ(received(tracker), std::vector<std::string>{"GET " + target});
}

}  // namespace
