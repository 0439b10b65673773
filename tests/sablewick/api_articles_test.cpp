// Knowledge-base articles and users.
#include "api_fixture.hpp"

namespace api = sablewick::api;
namespace json = sablewick::json;
using vtr::test::ApiTest;
using vtr::test::Response;
using vtr::test::Sent;

namespace {

// Every listing request starts with this target; each case below appends only its own tail.
const std::string kList = "/api/articles?fields=" + std::string(api::kArticleListFields);
const std::string kCreate = "/api/articles?fields=" + std::string(api::kArticleFields);
// post_article looks the project up in this listing before it posts, so the target must match
// exactly.
const std::string kProjects =
    "/api/admin/"
    "projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)";
const std::string kUserFields = "?fields=id,login,fullName,email,banned";
using O = std::optional<std::string>;

}  // namespace

// The project is written as `project: {NAME}` before the query, then percent-encoded: "PROJ" with
// "State: Open" gives project%3A%20%7BPROJ%7D%20State%3A%20Open.
TEST_F(ApiTest, ArticleListingComposesTheProjectIntoTheQuery) {
  // With a project, a blank query is dropped and an empty project still yields the braces; without
  // one, a blank query "  " is sent as %20%20 while an empty one is omitted, and $top appears only
  // when given, 0 included.
  struct Case {
    O project, query;
    std::optional<std::uint32_t> top;
    std::string tail;
  } cases[] = {
      {O{"PROJ"}, O{"State: Open"}, std::nullopt, "&query=project%3A%20%7BPROJ%7D%20State%3A%20Open"},
      {O{"PROJ"}, O{"  "}, std::nullopt, "&query=project%3A%20%7BPROJ%7D"},
      {O{""}, O{}, std::nullopt, "&query=project%3A%20%7B%7D"},
      {O{}, O{}, std::nullopt, ""},
      {O{}, O{"  "}, 0, "&query=%20%20&$top=0"},
      {O{}, O{""}, 5, "&$top=5"},
  };
  // The trailing * lets one answer serve every query string of the listing.
  srv.on("GET", "/api/articles*", Response::json(200, "[]"));
  for (const auto& c : cases) {
    // Clearing first makes expect_sent see only this case's request.
    srv.clear_requests();
    auto r = run(api::fetch_articles(client(), c.project, c.query, c.top));
    ASSERT_TRUE(r) << error_text(r);
    expect_sent({{"GET", kList + c.tail}});
  }
}

TEST_F(ApiTest, ArticleReadWritesEveryMember) {
  const std::string target = "/api/articles/KB-A-1?fields=" + std::string(api::kArticleFields);
  // The answer omits content, created, hasChildren, project and reporter and sends tags as null;
  // the expected text shows each written with its default, and the visibility members keep their
  // received order, "z" before "a".
  srv.on("GET", target,
         Response::json(200, R"({"id":"1","idReadable":"KB-A-1","summary":"S","updated":2,"tags":null,
    "parentArticle":{"id":"0"},"visibility":{"$type":"Unlimited","z":1,"a":2}})"));
  auto r = run(api::fetch_article(client(), "KB-A-1"));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(json::to_pretty(*r), R"({
  "id": "1",
  "idReadable": "KB-A-1",
  "summary": "S",
  "content": "",
  "updated": 2,
  "created": 0,
  "hasChildren": false,
  "parentArticle": {
    "id": "0",
    "idReadable": "",
    "summary": ""
  },
  "project": null,
  "tags": [],
  "visibility": {
    "$type": "Unlimited",
    "z": 1,
    "a": 2
  },
  "reporter": null
})");
  // A null where a number is required fails the decode; column 15 is the last character of `null`
  // in {"created":null}.
  srv.on("GET", target, Response::json(200, R"({"created":null})"));
  auto bad = run(api::fetch_article(client(), "KB-A-1"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "decode response from " + url(target) + ": invalid type: null, expected i64 at line 1 column 15");
}

// The listing holds only "KB", so "kb" is not found: the project match is case-sensitive.
TEST_F(ApiTest, CreateArticleChecksAndBody) {
  srv.on("GET", kProjects, Response::json(200, R"([{"id":"0-3","shortName":"KB"}])"));
  srv.on("POST", kCreate, Response::json(200, R"({"id":"1","idReadable":"KB-A-1"})"));
  // A blank project or summary is refused, but a summary " S" is sent unchanged; an empty parent
  // is left out of the body while " 7" is sent as given.
  struct Case {
    std::string project, summary;
    O content, parent;
    std::string body_or_error;
  } cases[] = {
      {" ", "", O{}, O{}, "project short name is required"},
      {"KB", "\t", O{}, O{}, "article summary is required"},
      {"kb", "S", O{}, O{}, "project 'kb' not found"},
      {"KB", " S", O{}, O{""}, R"({"project":{"id":"0-3"},"summary":" S","content":""})"},
      {"KB", "S", O{"text"}, O{" 7"},
       R"({"project":{"id":"0-3"},"summary":"S","content":"text","parentArticle":{"id":" 7"}})"},
  };
  for (const auto& c : cases) {
    srv.clear_requests();
    auto r = run(api::post_article(client(), c.project, c.summary, c.content, c.parent));
    // An expected text not starting with '{' marks an error case; at most one request, the project
    // lookup, may have been made and never the POST.
    if (c.body_or_error.front() != '{') {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.body_or_error);
      EXPECT_LE(srv.request_count(), 1u);
    } else {
      ASSERT_TRUE(r) << error_text(r);
      EXPECT_EQ(r->idReadable, "KB-A-1");
      // Each accepted case makes the project lookup first and then the POST.
      expect_sent({{"GET", kProjects}, {"POST", kCreate, c.body_or_error}});
    }
  }
}

TEST_F(ApiTest, UpdateAndDeleteArticle) {
  // The "/" in the id "KB/1" is percent-encoded into the path as %2F.
  const std::string target = "/api/articles/KB%2F1?fields=" + std::string(api::kArticleFields);
  srv.on("POST", target, Response::json(200, "{}"));
  srv.on("DELETE", "/api/articles/KB%2F1", Response{200});
  // With neither member given the call fails before sending, which is why expect_sent below lists
  // no request for it.
  auto none = run(api::patch_article(client(), "KB/1", O{}, O{}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "nothing to update: pass at least one of summary, content");
  // An empty summary still counts as given and is sent as "".
  ASSERT_TRUE(run(api::patch_article(client(), "KB/1", O{""}, O{})));
  ASSERT_TRUE(run(api::patch_article(client(), "KB/1", O{"s"}, O{"c"})));
  ASSERT_TRUE(run(api::remove_article(client(), "KB/1")));
  expect_sent({{"POST", target, R"({"summary":""})"},
               {"POST", target, R"({"summary":"s","content":"c"})"},
               {"DELETE", "/api/articles/KB%2F1"}});
}

// The wildcard answers every listing query; the current user and "j o" get their own answers.
TEST_F(ApiTest, UserReads) {
  srv.on("GET", "/api/users*", Response::json(200, R"([{"login":"a"},{"login":"b","banned":true}])"));
  srv.on("GET", "/api/users/me" + kUserFields, Response::json(200, R"({"login":"me","email":null})"));
  srv.on("GET", "/api/users/j%20o" + kUserFields, Response::json(200, R"({"login":"j o"})"));
  struct Case {
    O query;
    std::optional<std::uint32_t> top;
    std::string tail;
  } cases[] = {
      {O{}, std::nullopt, "&$top=100"},
      {O{" "}, 0, "&$top=0&query=%20"},
      {O{""}, 3, "&$top=3"},
  };
  // The requests are not cleared between cases, so the expected list grows across every call of
  // this test.
  std::vector<Sent> sent;
  for (const auto& c : cases) {
    auto r = run(api::fetch_users(client(), c.query, c.top));
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->size(), 2u);
    sent.push_back({"GET", "/api/users" + kUserFields + c.tail});
  }
  auto me = run(api::fetch_current_user(client()));
  ASSERT_TRUE(me) << error_text(me);
  // Missing id and fullName and a null email all come out as empty strings, and banned defaults to
  // false.
  EXPECT_EQ(json::to_pretty(*me), R"({
  "id": "",
  "login": "me",
  "fullName": "",
  "email": "",
  "banned": false
})");
  auto jo = run(api::fetch_user(client(), "j o"));
  ASSERT_TRUE(jo) << error_text(jo);
  EXPECT_EQ(jo->login, "j o");
  sent.push_back({"GET", "/api/users/me" + kUserFields});
  sent.push_back({"GET", "/api/users/j%20o" + kUserFields});
  expect_sent(sent);

  // The same target is given a new answer, where a null banned fails the decode for a boolean.
  srv.on("GET", "/api/users/me" + kUserFields, Response::json(200, R"({"banned":null})"));
  auto bad = run(api::fetch_current_user(client()));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "decode response from " + url("/api/users/me" + kUserFields) +
                                       ": invalid type: null, expected a boolean at line 1 column 14");
}
