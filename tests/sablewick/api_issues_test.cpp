// Issue search, creation, update, deletion, custom fields, activity paging and timeline reads.
#include "api_fixture.hpp"

namespace api = sablewick::api;
namespace json = sablewick::json;
using vtr::test::ApiTest;
using vtr::test::Response;
using vtr::test::Sent;

namespace {

// Every search target starts with this prefix. The percent-encoded query is appended after query=,
// and any paging parameters follow it.
const std::string kSearch =
    "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name)),"
    "assignee(fullName,login)&query=";
// post_issue reads this listing to turn a project short name into the project id it sends.
const std::string kProjects =
    "/api/admin/"
    "projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)";
const std::string kCreate =
    "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))";

// n activity items starting at number `first`.
std::string activity_page(int first, int n) {
  // Builds items with id a<i> and timestamp i. For example, activity_page(3, 2) gives
  // [{"id":"a3","timestamp":3},{"id":"a4","timestamp":4}], and n of 0 gives [].
  std::string s = "[";
  for (int i = first; i < first + n; ++i) {
    if (i > first) s += ",";
    s += R"({"id":"a)" + std::to_string(i) + R"(","timestamp":)" + std::to_string(i) + "}";
  }
  return s + "]";
}

}  // namespace

// The query is percent-encoded: colon to %3A, space to %20, hash to %23, & to %26 and = to %3D.
// $top and $skip are appended only when given, so a top of 0 is still sent. An absent or empty
// query leaves the target ending in query=.
TEST_F(ApiTest, SearchQueryAndPagingParameters) {
  struct Case {
    std::optional<std::string> query;
    std::optional<std::uint32_t> top, skip;
    std::string tail;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {"State: Open", std::nullopt, std::nullopt, "State%3A%20Open"},
      {"#Unresolved", 0, std::nullopt, "%23Unresolved&$top=0"},
      {"", std::nullopt, 20, "&$skip=20"},
      {"a&b=c", 10, 5, "a%26b%3Dc&$top=10&$skip=5"},
  };
  // One wildcard route answers every search. Clearing the log before each case leaves exactly one
  // request for expect_sent to check.
  srv.on("GET", "/api/issues*", Response::json(200, "[]"));
  for (const auto& c : cases) {
    srv.clear_requests();
    auto r = run(api::query_issues(client(), c.query, c.top, c.skip));
    ASSERT_TRUE(r) << error_text(r);
    expect_sent({{"GET", kSearch + c.tail}});
  }
}

TEST_F(ApiTest, SearchFillsEachIssuesSprintsAndSurvivesAFailedSprintRead) {
  // X 2 contains a space that must be encoded in its sprint URL. X-3 has a null summary, which the
  // search decodes as an empty string.
  srv.on("GET", kSearch + "p", Response::json(200, R"([
    {"idReadable":"X-1","summary":"one","assignee":{"login":"jo"},"customFields":[{"name":"State","value":{"$type":"StateBundleElement","name":"Open"}}]},
    {"idReadable":"X 2","summary":"two"},
    {"idReadable":"X-3","summary":null}])"));
  srv.on("GET", "/api/issues/X-1/sprints?fields=id,name",
         Response::json(200, R"([{"id":"s1","name":"Sprint 1"}])"));
  // The 403 on X 2's sprint read does not fail the search. Neither that issue nor X-3, whose
  // sprint list is empty, gets a sprints key in the output.
  srv.on("GET", "/api/issues/X%202/sprints?fields=id,name", Response::text(403, "no"));
  srv.on("GET", "/api/issues/X-3/sprints?fields=id,name", Response::json(200, "[]"));

  auto r = run(api::query_issues(client(), "p", std::nullopt, std::nullopt));
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(r->size(), 3u);
  // The assignee is read but not printed. A missing description is printed as an empty string, and
  // each sprint gets isCurrent and archived as false and start and finish as null.
  EXPECT_EQ(json::to_pretty(*r), R"([
  {
    "idReadable": "X-1",
    "summary": "one",
    "description": "",
    "customFields": [
      {
        "name": "State",
        "value": {
          "$type": "StateBundleElement",
          "name": "Open"
        }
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
      }
    ]
  },
  {
    "idReadable": "X 2",
    "summary": "two",
    "description": "",
    "customFields": []
  },
  {
    "idReadable": "X-3",
    "summary": "",
    "description": "",
    "customFields": []
  }
])");
  // After the search, one sprint read is sent per issue, in the order of the search results.
  expect_sent({{"GET", kSearch + "p"},
               {"GET", "/api/issues/X-1/sprints?fields=id,name"},
               {"GET", "/api/issues/X%202/sprints?fields=id,name"},
               {"GET", "/api/issues/X-3/sprints?fields=id,name"}});
}

// A body_or_error that starts with '{' is the expected request body; any other value is the
// expected error message.
TEST_F(ApiTest, CreateIssueChecksAndBody) {
  srv.on("GET", kProjects, Response::json(200, R"([{"id":"0-7","shortName":"P"}])"));
  srv.on("POST", kCreate, Response::json(200, R"({"idReadable":"P-1","summary":"S"})"));
  using O = std::optional<std::string>;
  struct Case {
    std::string project, summary;
    O description, type, assignee;
    std::string body_or_error;
  } cases[] = {
      {"", "   ", O{}, O{}, O{}, "summary is required"},
      {"\xE3\x80\x80", "S", O{}, O{}, O{}, "project short name is required"},
      {"Q", "S", O{}, O{}, O{}, "project 'Q' not found"},
      {"P", " S ", O{}, O{}, O{}, R"({"project":{"id":"0-7"},"summary":" S "})"},
      {"P", "S", O{""}, O{"  "}, O{""}, R"({"project":{"id":"0-7"},"summary":"S"})"},
      {"P", "S", O{" "}, O{" Task "}, O{},
       R"({"project":{"id":"0-7"},"summary":"S","description":" ",)"
       R"("customFields":[{"name":"Type","$type":"SingleEnumIssueCustomField","value":{"name":"Task"}}]})"},
      {"P", "S", O{"d"}, O{"Bug"}, O{" jo "},
       R"({"project":{"id":"0-7"},"summary":"S","description":"d","customFields":[)"
       R"({"name":"Type","$type":"SingleEnumIssueCustomField","value":{"name":"Bug"}},)"
       R"({"name":"Assignee","$type":"SingleUserIssueCustomField","value":{"login":"jo"}}]})"},
  };
  for (const auto& c : cases) {
    srv.clear_requests();
    auto r = run(api::post_issue(client(), c.project, c.summary, c.description, c.type, c.assignee));
    // Case by case: a blank summary is refused, as is a project that is only white space. A
    // summary with spaces around it is sent unchanged. An empty or blank description, type or
    // assignee is left out. A description of one space is kept, while the type and the assignee
    // are trimmed. Type and assignee become custom fields, in that order.
    if (c.body_or_error.front() != '{') {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.body_or_error);
      // The blank checks fail before any request is sent. An unknown project fails only after the
      // listing has been read.
      EXPECT_LE(srv.request_count(), 1u);  // at most the project listing
      continue;
    }
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->idReadable, "P-1");
    expect_sent({{"GET", kProjects}, {"POST", kCreate, c.body_or_error}});
  }
}

TEST_F(ApiTest, UpdateIssueSendsOnlyWhatIsGiven) {
  // The space in the issue id X 1 is sent as %20 in the path.
  const std::string target =
      "/api/issues/"
      "X%201?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))";
  srv.on("POST", target, Response::json(200, R"({"idReadable":"X-1"})"));
  using O = std::optional<std::string>;
  struct Case {
    O summary, description;
    std::string body;
  } cases[] = {
      {O{}, O{}, "{}"},
      {O{}, O{"d"}, R"({"description":"d"})"},
      {O{""}, O{}, R"({"summary":""})"},
      {O{"s"}, O{"d\n\"q\""}, R"({"summary":"s","description":"d\n\"q\""})"},
  };
  // Only the given fields go into the body, so no fields at all gives {}. An empty summary is
  // still sent, and newlines and quotes in the description are JSON-escaped.
  for (const auto& c : cases) {
    srv.clear_requests();
    auto r = run(api::patch_issue(client(), "X 1", c.summary, c.description));
    ASSERT_TRUE(r) << error_text(r);
    expect_sent({{"POST", target, c.body}});
  }
  // A reply without idReadable becomes a decode error that names the full URL and the column in
  // the body.
  srv.on("POST", target, Response::json(200, R"({"summary":"no id"})"));
  auto bad = run(api::patch_issue(client(), "X 1", O{}, O{}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "decode response from " + url(target) + ": missing field `idReadable` at line 1 column 19");
}

TEST_F(ApiTest, DeleteIssueAndReadItsCustomFields) {
  const std::string fields =
      "/api/issues/X-1?fields=customFields(name,value($type,name,presentation,fullName,login,minutes,text))";
  // The delete gets 204 with no body, and remove_issue treats that as success.
  srv.on("DELETE", "/api/issues/X-1", Response{204});
  srv.on(
      "GET", fields,
      Response::json(
          200,
          R"({"idReadable":"X-1","customFields":[{"name":"Due date","value":1700000000000},{"name":"Assignee"}]})"));
  ASSERT_TRUE(run(api::remove_issue(client(), "X-1")));
  auto r = run(api::fetch_issue_custom_fields(client(), "X-1"));
  ASSERT_TRUE(r) << error_text(r);
  // A field without a value key comes back with value null. A numeric value, such as a date in
  // milliseconds, passes through unchanged.
  EXPECT_EQ(json::to_pretty(*r), R"([
  {
    "name": "Due date",
    "value": 1700000000000
  },
  {
    "name": "Assignee",
    "value": null
  }
])");
  expect_sent({{"DELETE", "/api/issues/X-1"}, {"GET", fields}});

  // A null customFields is not read as an empty list; decoding fails.
  srv.on("GET", fields, Response::json(200, R"({"customFields":null})"));
  auto bad = run(api::fetch_issue_custom_fields(client(), "X-1"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "decode response from " + url(fields) +
                                       ": invalid type: null, expected a sequence at line 1 column 20");
}

// Pages hold 100 items each. Reading stops after a page of fewer than 100 items or once `limit`
// items have been gathered, and any extra items are cut. For example, 250 available with a limit
// of 150 reads 200 items and returns 150. Even a limit of 0 sends one request.
TEST_F(ApiTest, ActivitiesArePagedUntilAShortPageOrTheLimit) {
  const std::string base = "/api/issues/X-1/activities?fields=" + std::string(api::kActivityFields);
  struct Case {
    int available;
    std::size_t limit;
    std::size_t pages, returned;
  } cases[] = {
      {150, 1000, 2, 150},  // 100 + a short page of 50
      {250, 150, 2, 150},   // the limit is reached after the second page
      {100, 300, 2, 100},   // a full page, then an empty one
      {500, 100, 1, 100},  {500, 0, 1, 0}, {0, 100, 1, 0},
  };
  for (const auto& c : cases) {
    srv.clear_requests();
    // The handler takes $skip from the text after the last '=' and serves min(100, available -
    // skip) items, never fewer than zero. For example, 150 available with a skip of 100 serves 50.
    srv.on("GET", base + "*", [&](const vtr::test::Request& req) {
      const auto skip = std::stoi(std::string(req.target.substr(req.target.rfind('=') + 1)));
      return Response::json(200, activity_page(skip, std::max(0, std::min(100, c.available - skip))));
    });
    auto r = run(api::fetch_issue_activities(client(), "X-1", {}, std::nullopt, std::nullopt, c.limit));
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->size(), c.returned);
    if (!r->empty()) {
      // The last id shows that items keep their order and that the cut keeps the first ones.
      EXPECT_EQ(r->back().id, "a" + std::to_string(c.returned - 1));
    }
    std::vector<Sent> pages;
    for (std::size_t p = 0; p < c.pages; ++p) {
      pages.push_back({"GET", base + "&$top=100&$skip=" + std::to_string(p * 100)});
    }
    SCOPED_TRACE(std::to_string(c.available) + " available, limit " + std::to_string(c.limit));
    expect_sent(pages);
  }
}

// The categories are joined by a comma, encoded as %2C. start and end are raw milliseconds, and a
// negative start is sent as is. All three come before $top and $skip.
TEST_F(ApiTest, ActivityFiltersAndAFailedPage) {
  const std::string base = "/api/issues/X-1/activities?fields=" + std::string(api::kActivityFields);
  const std::string filtered =
      base + "&categories=CommentsCategory%2CCustomFieldCategory&start=-5&end=1700000000000&$top=100&$skip=0";
  srv.on("GET", filtered, Response::json(200, "[]"));
  auto r = run(api::fetch_issue_activities(client(), "X-1", {"CommentsCategory", "CustomFieldCategory"}, -5,
                                           1700000000000, 10));
  ASSERT_TRUE(r) << error_text(r);
  expect_sent({{"GET", filtered}});

  // The second page breaks: nothing of the first is returned.
  srv.on("GET", base + "&$top=100&$skip=0", Response::json(200, activity_page(0, 100)));
  // The second page has a null author, which fails decoding. The whole call then fails, and the
  // 100 items already read are dropped.
  srv.on("GET", base + "&$top=100&$skip=100", Response::json(200, R"([{"id":"a100","author":null}])"));
  auto bad = run(api::fetch_issue_activities(client(), "X-1", {}, std::nullopt, std::nullopt, 1000));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "decode response from " + url(base + "&$top=100&$skip=100") +
                                       ": invalid type: null, expected struct Author at line 1 column 27");
}

TEST_F(ApiTest, IssueIdsAndTimelineReads) {
  // An item in the listing decodes whether it is an object or an array holding the id.
  srv.on("GET", "/api/issues?fields=idReadable&query=%20in%3A%20Sprint",
         Response::json(200, R"([{"idReadable":"X-1"},["X-2"]])"));
  auto ids = run(api::query_issue_ids(client(), " in: Sprint"));
  ASSERT_TRUE(ids) << error_text(ids);
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_EQ((*ids)[1].idReadable, "X-2");

  const auto timeline = [](std::string id) {
    return "/api/issues/" + id + "?fields=" + std::string(api::kTimelineIssueFields);
  };
  srv.clear_requests();
  srv.on(
      "GET", timeline("X-1"),
      Response::json(
          200,
          R"({"idReadable":"X-1","summary":"one","links":[{"direction":"INWARD","issues":[{"idReadable":"X-2"}]}]})"));
  srv.on("GET", timeline("X%202"), Response::json(200, R"({"idReadable":"X 2","summary":"two"})"));
  srv.on("GET", timeline("X-3"), Response::json(200, R"({"idReadable":"X-3","summary":null})"));
  // Joins the decoded fields with the settings. With default settings, dependency_link is "depends
  // on", as the expected strings show.
  const auto compute = [](const api::RawTimelineIssue& i, const api::TimelineSettings& s) {
    return i.idReadable + "/" + i.summary + "/" + std::to_string(i.links.size()) + "/" + s.dependency_link;
  };

  // An empty id list sends no request and returns an empty vector.
  auto none = run(api::issue_timeline(client(), {}, {}, compute));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(srv.request_count(), 0u);

  // Results come back in the order the ids were given, and each id is encoded in its own path.
  auto two = run(api::issue_timeline(client(), {"X-1", "X 2"}, {}, compute));
  ASSERT_TRUE(two) << error_text(two);
  EXPECT_EQ(*two, (std::vector<std::string>{"X-1/one/1/depends on", "X 2/two/0/depends on"}));

  srv.clear_requests();
  // X-3's null summary fails here, unlike in the search. Its error ends the call before X-1 is
  // requested, so only one request is sent.
  auto broken = run(api::issue_timeline(client(), {"X-3", "X-1"}, {}, compute));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "decode response from " + url(timeline("X-3")) +
                                          ": invalid type: null, expected a string at line 1 column 34");
  EXPECT_EQ(srv.request_count(), 1u);
}
