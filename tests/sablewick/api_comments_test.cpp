// Comments and time-tracking work items.
#include "api_fixture.hpp"

namespace api = sablewick::api;
namespace json = sablewick::json;
using vtr::test::ApiTest;
using vtr::test::Response;
using vtr::test::Sent;

namespace {

// Adding uses the encoded id "X 1" and asks back fewer fields than the listing, which uses "X-1".
const std::string kAddWork =
    "/api/issues/X%201/timeTracking/workItems?fields=date,duration(minutes),author(login),text";
const std::string kListWork =
    "/api/issues/X-1/timeTracking/"
    "workItems?fields=id,date,duration(minutes,presentation),author(login,fullName),text";

}  // namespace

// An empty text is posted as "", a newline and quotes are escaped, and non-ASCII UTF-8 bytes pass
// through unescaped.
TEST_F(ApiTest, CommentsAreSentAsTheyAre) {
  srv.on("POST", "/api/issues/X%201/comments?fields=id,text", Response::json(200, R"({"id":"c"})"));
  ASSERT_TRUE(run(api::post_comment(client(), "X 1", "")));
  ASSERT_TRUE(run(api::post_comment(client(), "X 1", "line\n\"quoted\" \xC3\xA9")));
  expect_sent({{"POST", "/api/issues/X%201/comments?fields=id,text", R"({"text":""})"},
               {"POST", "/api/issues/X%201/comments?fields=id,text",
                "{\"text\":\"line\\n\\\"quoted\\\" \xC3\xA9\"}"}});
}

// Zero minutes and an empty description are refused, a description of one space is accepted, and
// 4294967295 minutes is written in full as "4294967295m".
TEST_F(ApiTest, WorkItemsChecksAndBody) {
  srv.on("POST", kAddWork, Response::json(201, "{}"));
  struct Case {
    std::uint32_t minutes;
    std::string description;
    std::string body_or_error;
  } cases[] = {
      {0, "", "minutes must be positive"},
      {5, "", "description is required"},
      {90, " ", R"({"duration":{"presentation":"90m"},"text":" "})"},
      {4294967295u, "all", R"({"duration":{"presentation":"4294967295m"},"text":"all"})"},
  };
  for (const auto& c : cases) {
    srv.clear_requests();
    auto r = run(api::post_work_item(client(), "X 1", c.minutes, c.description));
    if (c.body_or_error.front() != '{') {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.body_or_error);
      // A refused case fails before any request is made.
      expect_sent({});
    } else {
      ASSERT_TRUE(r) << error_text(r);
      expect_sent({{"POST", kAddWork, c.body_or_error}});
    }
  }
  srv.clear_requests();
  // A 502 answer becomes an error carrying the status, target and body.
  srv.on("POST", kAddWork, Response::text(502, "bad gateway"));
  auto r = run(api::post_work_item(client(), "X 1", 1, "d"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "HTTP 502 from " + url(kAddWork) + ": bad gateway");
  EXPECT_EQ(srv.request_count(), 1u);  // a POST is never repeated
}

TEST_F(ApiTest, WorkItemListing) {
  srv.on("GET", kListWork,
         Response::json(200, R"([{"id":"w1","date":1,"duration":{"minutes":30},"text":"t"},{"id":"w2"}])"));
  auto r = run(api::fetch_work_items(client(), "X-1"));
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].duration.minutes, 30);
  EXPECT_EQ((*r)[1].id, "w2");
  expect_sent({{"GET", kListWork}});

  srv.on("GET", kListWork, Response::json(200, R"([{"id":"w1","text":null}])"));
  auto bad = run(api::fetch_work_items(client(), "X-1"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "decode response from " + url(kListWork) +
                                       ": invalid type: null, expected a string at line 1 column 23");
}
