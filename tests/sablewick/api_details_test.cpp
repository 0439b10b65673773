// The issue details fetch: the one required read, four best-effort ones and their warnings.
#include "api_fixture.hpp"

namespace api = sablewick::api;
namespace json = sablewick::json;
using vtr::test::ApiTest;
using vtr::test::Response;
using vtr::test::Sent;

namespace {

// The five paths of one issue id (already encoded), in request order.
std::vector<std::string> detail_targets(const std::string& id) {
  // The caller passes the id already encoded; the order here is the order in which
  // get_issue_details sends its requests.
  return {
      "/api/issues/" + id +
          "?fields=idReadable,summary,description,customFields(name,value(login,fullName,presentation,name,"
          "minutes))",
      "/api/issues/" + id + "/comments?fields=id,created,updated,text,author(login,fullName)",
      "/api/issues/" + id +
          "/timeTracking/workItems?fields=date,duration(minutes,presentation),author(login,fullName),text",
      "/api/issues/" + id + "/sprints?fields=id,name,isCurrent,start,finish,archived",
      "/api/issues/" + id +
          "/links?fields=linkType(name,localizedName,sourceToTarget,targetToSource,directed),"
          "issues(idReadable,summary,resolved)",
  };
}

// Turns each target into an expected GET with no body.
std::vector<Sent> gets(const std::vector<std::string>& targets) {
  std::vector<Sent> out;
  for (const auto& t : targets) out.push_back({"GET", t});
  return out;
}

}  // namespace

// "X 1/2" reaches the paths encoded as X%201%2F2; the answers leave author, finish, archived and
// link fields out or null.
TEST_F(ApiTest, IssueDetailsGatherEveryPartAndWriteThemInOrder) {
  const auto t = detail_targets("X%201%2F2");
  srv.on("GET", t[0],
         Response::json(200, R"({"idReadable":"X-1","summary":"S","resolved":5,"customFields":[]})"));
  srv.on(
      "GET", t[1],
      Response::json(
          200,
          R"([{"id":"c1","created":1,"updated":null,"text":"hi","author":{"login":"jo","fullName":null}}])"));
  srv.on("GET", t[2],
         Response::json(200, R"([{"date":2,"duration":{"minutes":90,"presentation":"1h 30m"},"text":"w"}])"));
  srv.on("GET", t[3], Response::json(200, R"([{"id":"s1","name":"Sprint 1","isCurrent":true,"start":-3}])"));
  srv.on("GET", t[4], Response::json(200, R"([
    {"linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for","directed":true},
     "issues":[{"idReadable":"X-2","summary":"two","resolved":7},{"idReadable":"X-3"}]}])"));

  // A null fullName and a missing author come out as empty strings, a null updated stays null, and
  // the far-side issue X-3 has no resolved member at all.
  auto r = run(api::get_issue_details(client(), "X 1/2"));
  ASSERT_TRUE(r) << error_text(r);
  expect_sent(gets(t));
  // The issue's own `resolved` is written as read; far-side issues keep theirs; lists in order.
  EXPECT_EQ(json::to_pretty(*r), R"({
  "issue": {
    "idReadable": "X-1",
    "summary": "S",
    "description": "",
    "resolved": 5,
    "customFields": []
  },
  "comments": [
    {
      "id": "c1",
      "created": 1,
      "updated": null,
      "text": "hi",
      "author": {
        "login": "jo",
        "fullName": ""
      }
    }
  ],
  "workItems": [
    {
      "date": 2,
      "duration": {
        "minutes": 90,
        "presentation": "1h 30m"
      },
      "author": {
        "login": "",
        "fullName": ""
      },
      "text": "w"
    }
  ],
  "sprints": [
    {
      "id": "s1",
      "name": "Sprint 1",
      "isCurrent": true,
      "start": -3,
      "finish": null,
      "archived": false
    }
  ],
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
          "idReadable": "X-2",
          "summary": "two",
          "description": "",
          "resolved": 7,
          "customFields": []
        },
        {
          "idReadable": "X-3",
          "summary": "",
          "description": "",
          "customFields": []
        }
      ]
    }
  ],
  "warnings": []
})");
  // All four optional reads succeeded, so no comments error is recorded and the warnings list is
  // empty.
  EXPECT_FALSE(r->comments_error);
}

// A 404, a missing idReadable and text after the object each fail the whole call.
TEST_F(ApiTest, IssueDetailsFailOnlyWhenTheIssueItselfFails) {
  const auto t = detail_targets("X-1");
  struct Case {
    Response answer;
    std::string error;
  } cases[] = {
      {Response::text(404, "no such issue"), "HTTP 404 from " + url(t[0]) + ": no such issue"},
      {Response::json(200, R"({"summary":"S"})"),
       "decode response from " + url(t[0]) + ": missing field `idReadable` at line 1 column 15"},
      {Response::json(200, R"({"idReadable":"X-1"} x)"),
       "decode response from " + url(t[0]) + ": trailing characters at line 1 column 22"},
  };
  for (const auto& c : cases) {
    srv.clear_requests();
    srv.on("GET", t[0], c.answer);
    auto r = run(api::get_issue_details(client(), "X-1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    // The main read failing stops the call before any of the other four requests is made.
    EXPECT_EQ(srv.request_count(), 1u);  // nothing else is asked for
  }
}

// One bad entry loses that whole list; each failing step leaves its list empty and adds one
// warning, prefixed by its step name, in request order.
TEST_F(ApiTest, IssueDetailsCollectAWarningPerFailedStep) {
  const auto t = detail_targets("X-1");
  srv.on("GET", t[0], Response::json(200, R"({"idReadable":"X-1"})"));
  srv.on("GET", t[1],
         Response::json(200, R"([{"id":"c1"},{"text":"no id"}])"));  // one bad comment spoils all
  srv.on("GET", t[2], Response::json(200, R"([{"duration":null}])"));
  srv.on("GET", t[3], Response::text(403, "not allowed"));
  // An object where an array is expected fails the links step at column 0.
  srv.on("GET", t[4], Response::json(200, R"({"linkType":{}})"));

  auto r = run(api::get_issue_details(client(), "X-1"));
  ASSERT_TRUE(r) << error_text(r);
  expect_sent(gets(t));
  EXPECT_TRUE(r->comments.empty());
  ASSERT_TRUE(r->comments_error);
  EXPECT_EQ(r->comments_error->display(),
            "decode response from " + url(t[1]) + ": missing field `id` at line 1 column 29");
  EXPECT_TRUE(r->workItems.empty());
  EXPECT_TRUE(r->sprints.empty());
  EXPECT_TRUE(r->links.empty());
  EXPECT_EQ(r->warnings,
            (std::vector<std::string>{
                "comments: decode response from " + url(t[1]) + ": missing field `id` at line 1 column 29",
                "work items: decode response from " + url(t[2]) +
                    ": invalid type: null, expected struct WorkDuration at line 1 column 17",
                "sprints: HTTP 403 from " + url(t[3]) + ": not allowed",
                "links: decode response from " + url(t[4]) +
                    ": invalid type: map, expected a sequence at line 1 column 0",
            }));
}

// The wildcard answers comments, work items and sprints with empty lists, while the links target
// gets its own answer.
TEST_F(ApiTest, IssueDetailsSkipLinkEntriesThatDoNotRead) {
  const auto t = detail_targets("X-1");
  srv.on("GET", t[0], Response::json(200, R"({"idReadable":"X-1"})"));
  srv.on("GET", "/api/issues/X-1/*", Response::json(200, "[]"));
  srv.on("GET", t[4], Response::json(200, R"([
    {"linkType":{"name":"A"}},
    {"linkType":null},
    ["L9","OUTWARD",{"name":"B"}],
    {"issues":[{"summary":"no id"}]},
    {"linkType":{"name":"C"},"linkType":{"name":"D"}},
    7,
    {}])"));

  // Entries are read one by one: entries 1, 3 and 5 are skipped with a warning that numbers them
  // from zero, entry 2 reads as the name "B", and the empty object reads with an empty name.
  auto r = run(api::get_issue_details(client(), "X-1"));
  ASSERT_TRUE(r) << error_text(r);
  std::vector<std::string> names;
  for (const auto& l : r->links) names.push_back(l.linkType.name);
  // An entry in array form reads positionally; boost keeps the last of two equal keys of an
  // already parsed object, as the tracker's answer was parsed before the entries are read.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "D", ""}));
  EXPECT_EQ(r->warnings, (std::vector<std::string>{
                             "links: skipped entry 1: invalid type: null, expected struct IssueLinkType",
                             "links: skipped entry 3: missing field `idReadable`",
                             "links: skipped entry 5: invalid type: integer `7`, expected struct IssueLink",
                         }));
}
