// Projects, their State values and VCS processors, agile boards, sprints and commands.
#include "api_fixture.hpp"

namespace api = sablewick::api;
namespace json = sablewick::json;
using vtr::test::ApiTest;
using vtr::test::Response;
using vtr::test::Sent;

namespace {

// The exact target both project lookups request, field list included; the fake server answers only
// this target, so it must match the field list the API builds character for character.
const std::string kProjects =
    "/api/admin/"
    "projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)";

// Two entries share the short name abc and one differs from them only in case, so the lookup test
// can tell a case-sensitive match that takes the first hit from any looser rule.
constexpr std::string_view kProjectList = R"([
  {"$type":"Project","id":"0-1","shortName":"ABC","name":"Upper"},
  {"id":"0-2","shortName":"abc","name":"Lower","leader":{"login":"lead"}},
  {"id":"0-3","shortName":"abc","name":"Second of that name"}
])";

// n sprints named s<first>.. as the tracker would page them.
std::string sprint_page(int first, int n) {
  std::string s = "[";
  for (int i = first; i < first + n; ++i) {
    // A comma goes only before elements after the first, so n of 0 gives [] and sprint_page(100,
    // 2) gives two objects with ids 100 and 101, named s100 and s101.
    if (i > first) s += ",";
    s += R"({"id":")" + std::to_string(i) + R"(","name":"s)" + std::to_string(i) + R"("})";
  }
  return s + "]";
}

}  // namespace

// Each case runs both lookups against the same listing; they must agree, returning the same id or
// failing with the same text.
TEST_F(ApiTest, ProjectLookupMatchesTheShortNameExactly) {
  srv.on("GET", kProjects, Response::json(200, std::string(kProjectList)));
  struct Case {
    const char* short_name;
    const char* id_or_error;
  } cases[] = {
      {"abc", "0-2"},  // the first of two, not the upper-case one
      {"ABC", "0-1"},
      {"ABD", "project 'ABD' not found"},
      {"abc ", "project 'abc ' not found"},
  };
  for (const auto& c : cases) {
    auto p = run(api::find_project(client(), c.short_name));
    auto id = run(api::project_id_by_short_name(client(), c.short_name));
    // The first case's abc resolves to 0-2 and not 0-1, so matching is case-sensitive; the
    // trailing-space case shows the name is not trimmed before comparing.
    if (p) {
      EXPECT_EQ(p->id, c.id_or_error);
      ASSERT_TRUE(id);
      EXPECT_EQ(*id, c.id_or_error);
    } else {
      EXPECT_EQ(p.error().display(), c.id_or_error);
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().display(), c.id_or_error);
    }
  }
  // Four cases with two calls each give eight GETs, so neither lookup reuses an earlier listing.
  EXPECT_EQ(srv.request_count(), 2 * std::size(cases));  // listed afresh every time
}

// One bad entry anywhere in the listing fails the whole lookup, even when an earlier entry is
// named A. The decode error names the URL and gives the reader's message with its line and column;
// a non-2xx answer is reported as an HTTP error instead.
TEST_F(ApiTest, BadProjectListingsFailEveryLookupWithTheDecodeError) {
  struct Case {
    std::string body;
    std::string reader_error;
  } cases[] = {
      {R"([{"id":"1","shortName":"A"},{"id":"2"}])", "missing field `shortName` at line 1 column 38"},
      {R"([{"name":"x"}])", "missing field `id` at line 1 column 13"},
      {R"([{"id":null,"shortName":"A"}])", "invalid type: null, expected a string at line 1 column 11"},
      {R"([{"id":"1","shortName":"A","archived":null}])",
       "invalid type: null, expected a boolean at line 1 column 42"},
      {R"([{"id":"1","id":"2","shortName":"A"}])", "duplicate field `id` at line 1 column 15"},
      {R"([{"id":"1","shortName":"A"},7])",
       "invalid type: integer `7`, expected struct Project at line 1 column 29"},
      {R"({"id":"1"})", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const auto& c : cases) {
    // Registering kProjects again in each pass is what gives this pass's lookup its new body.
    srv.on("GET", kProjects, Response::json(200, c.body));
    auto r = run(api::find_project(client(), "A"));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().display(), "decode response from " + url(kProjects) + ": " + c.reader_error);
  }
  // A 403 surfaces as the HTTP error with the body as text, not as a decode failure, and
  // project_id_by_short_name reports it the same way.
  srv.on("GET", kProjects, Response::text(403, "forbidden"));
  auto r = run(api::project_id_by_short_name(client(), "A"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "HTTP 403 from " + url(kProjects) + ": forbidden");
}

// The first field named exactly State that has a values list wins: the lowercase state entry and
// the State entry with an empty bundle are both skipped. A null description becomes an empty
// string and a missing isResolved becomes false.
TEST_F(ApiTest, ProjectStatesComeFromTheFirstStateFieldWithValues) {
  // The project id 0/1 shows up here as 0%2F1, so the id is percent-escaped before it goes into
  // the path.
  const std::string fields =
      "/api/admin/projects/0%2F1/customFields?fields=field(name),bundle(values(name,description,isResolved))";
  srv.on("GET", kProjects, Response::json(200, R"([{"id":"0/1","shortName":"P"}])"));
  struct Case {
    std::string answer;
    std::string expected;  // the states written, or the error text
  } cases[] = {
      {R"([{"field":{"name":"state"},"bundle":{"values":[{"name":"x"}]}},
           {"field":{"name":"State"},"bundle":{}},
           {"field":{"name":"State"},"bundle":{"values":[{"name":"Open","description":null},{"name":"Done","isResolved":true}]}}])",
       R"([
  {
    "name": "Open",
    "description": "",
    "isResolved": false
  },
  {
    "name": "Done",
    "description": "",
    "isResolved": true
  }
])"},
      {R"([{"field":{"name":"Priority"},"bundle":{"values":[]}}])", "[]"},
      {R"([{"field":{"name":"State"},"bundle":{"values":[{"name":"Open"},{"isResolved":null}]}}])",
       "decode state value: invalid type: null, expected a boolean"},
      {R"([{"field":{"name":"State"},"bundle":{"values":[{"name":7}]}}])",
       "decode state value: invalid type: integer `7`, expected a string"},
      {R"({"field":{}})",
       "decode response from " + url(fields) + ": invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const auto& c : cases) {
    srv.on("GET", fields, Response::json(200, c.answer));
    auto r = run(api::fetch_project_states(client(), "P"));
    // Success is compared as pretty-printed JSON and failure as display text, so one expected
    // string covers both outcomes.
    EXPECT_EQ(r ? json::to_pretty(*r) : r.error().display(), c.expected);
  }
  // Q is absent from the listing, so the call stops at the project lookup with its not-found text.
  auto unknown = run(api::fetch_project_states(client(), "Q"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "project 'Q' not found");
}

// Processors are read from plugins.vcsIntegrationSettings.processors. A missing or null level, or
// processors that is not an array, yields an empty list rather than an error.
TEST_F(ApiTest, VcsProcessorsAreFollowedDownThePluginSettings) {
  const std::string target =
      "/api/admin/projects/0-1?fields=plugins(vcsIntegrationSettings(processors(id,$type,enabled,"
      "path,branchSpecification,committers,server(id,url))))";
  srv.on("GET", kProjects, Response::json(200, R"([{"id":"0-1","shortName":"P"}])"));
  struct Case {
    std::string answer;
    std::size_t count;
  } cases[] = {
      {R"({"plugins":{"vcsIntegrationSettings":{"processors":[{"id":"p1","$type":"GitHub","enabled":true,"server":{"id":"s","url":"https://h"}},7]}}})",
       2},
      {R"({"plugins":{"vcsIntegrationSettings":{}}})", 0},
      {R"({"plugins":null})", 0},
      {R"({"plugins":{"vcsIntegrationSettings":{"processors":{}}}})", 0},
  };
  for (const auto& c : cases) {
    srv.on("GET", target, Response::json(200, c.answer));
    auto r = run(api::fetch_vcs_processors(client(), "P"));
    ASSERT_TRUE(r) << error_text(r);
    ASSERT_EQ(r->size(), c.count) << c.answer;
    // Only the first case has two processors; its second entry, 7, shows that a non-object element
    // is kept as a default VcsProcessor and not dropped.
    if (c.count == 2) {
      EXPECT_EQ((*r)[0].id, "p1");
      EXPECT_EQ((*r)[0].type, "GitHub");
      EXPECT_TRUE((*r)[0].enabled);
      EXPECT_EQ((*r)[0].serverUrl, "https://h");
      // A processor that is not an object reads as all empty.
      EXPECT_EQ(json::to_pretty((*r)[1]), json::to_pretty(api::VcsProcessor{}));
    }
  }
  // Request 0 is the project listing and request 1 the settings read from the first case, so this
  // checks the full target the API sends.
  EXPECT_EQ(srv.requests()[1].target, target);
}

// Sprints are fetched 100 at a time until a page holds fewer than 100. With 100 sprints the second
// page is empty, so two requests are made; with 250 the pages hold 100, 100 and 50, so three are
// made.
TEST_F(ApiTest, BoardSprintsArePagedUntilAShortPage) {
  srv.on("GET", "/api/agiles?fields=id,name",
         Response::json(200, R"([{"id":"b 1","name":"Team A"},{"id":"b2","name":"Team"}])"));
  struct Case {
    int sprints;
    std::size_t pages;
  } cases[] = {{0, 1}, {99, 1}, {100, 2}, {250, 3}};
  for (const auto& c : cases) {
    // Cleared each case, so the request list holds just this case's board listing and pages.
    srv.clear_requests();
    // The board id b 1 is requested as b%201, so ids are escaped in the path.
    srv.on("GET", "/api/agiles/b%201/sprints*", [&](const vtr::test::Request& req) {
      // Takes everything after the last '=', which is the $skip value because $skip comes last in
      // the target.
      const auto skip = std::stoi(std::string(req.target.substr(req.target.rfind('=') + 1)));
      // Clamped to the range 0 to 100: with 250 sprints, skips 0, 100 and 200 give 100, 100 and
      // 50, and skip 100 with 100 sprints gives an empty page.
      return Response::json(200, sprint_page(skip, std::max(0, std::min(100, c.sprints - skip))));
    });
    auto r = run(api::fetch_sprints_by_board_name(client(), "Team A"));
    ASSERT_TRUE(r) << error_text(r);
    ASSERT_EQ(r->size(), std::size_t(c.sprints));
    if (c.sprints > 0) {
      EXPECT_EQ(r->back().name, "s" + std::to_string(c.sprints - 1));
    }
    const auto reqs = srv.requests();
    // One request for the board listing plus one per page.
    ASSERT_EQ(reqs.size(), 1 + c.pages) << c.sprints;
    for (std::size_t p = 0; p < c.pages; ++p) {
      EXPECT_EQ(reqs[1 + p].target,
                "/api/agiles/b%201/sprints?fields=id,name,isCurrent,start,finish&$top=100&$skip=" +
                    std::to_string(p * 100));
    }
  }
}

// Board names must match exactly: a different case, a trailing space and the empty name are all
// not found. A listing entry without a name fails as a decode error naming the agiles URL.
TEST_F(ApiTest, BoardNamesMatchExactly) {
  srv.on("GET", "/api/agiles?fields=id,name", Response::json(200, R"([{"id":"b1","name":"Team A"}])"));
  for (const char* name : {"team a", "Team A ", ""}) {
    auto r = run(api::fetch_sprints_by_board_name(client(), name));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "board '" + std::string(name) + "' not found");
  }
  srv.on("GET", "/api/agiles?fields=id,name", Response::json(200, R"([{"id":"b1"}])"));
  auto r = run(api::find_board_by_name(client(), "Team A"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "decode response from " + url("/api/agiles?fields=id,name") +
                                     ": missing field `name` at line 1 column 12");
}

// The command text and issue ids go out unchanged, spaces included, and an empty issue list is
// still sent. assign_sprint turns board and sprint into the command Board {board} {sprint}.
TEST_F(ApiTest, CommandsCarryTheTextAndTheIssuesUnchanged) {
  srv.on("POST", "/api/commands", Response::json(200, "{}"));
  ASSERT_TRUE(run(api::run_command(client(), " for me ", {"X-1", "X 2"})));
  ASSERT_TRUE(run(api::run_command(client(), "", {})));
  ASSERT_TRUE(run(api::apply_issue_command(client(), "X-3", "Estimation 2h")));
  ASSERT_TRUE(run(api::assign_sprint(client(), {"X-4"}, "Team Board", "Sprint 3")));
  expect_sent({
      {"POST", "/api/commands",
       R"({"query":" for me ","issues":[{"idReadable":"X-1"},{"idReadable":"X 2"}]})"},
      {"POST", "/api/commands", R"({"query":"","issues":[]})"},
      {"POST", "/api/commands", R"({"query":"Estimation 2h","issues":[{"idReadable":"X-3"}]})"},
      {"POST", "/api/commands",
       R"({"query":"Board {Team Board} {Sprint 3}","issues":[{"idReadable":"X-4"}]})"},
  });

  // Cleared so the final count covers only the failing command.
  srv.clear_requests();
  srv.on("POST", "/api/commands", Response::text(400, R"({"error":"bad command"})"));
  auto r = run(api::apply_issue_command(client(), "X-1", "nonsense"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "HTTP 400 from " + url("/api/commands") + R"(: {"error":"bad command"})");
  // A rejected command is sent once; POSTs are not retried.
  EXPECT_EQ(srv.request_count(), 1u);
}

// Every case fails before any request, and the checks run board first, then sprint, then issue
// ids. The first case has blank board, empty sprint and no ids, yet reports the board; the second
// reports the sprint before the missing ids.
TEST_F(ApiTest, AssignSprintChecksItsArgumentsInOrder) {
  struct Case {
    std::vector<std::string> ids;
    const char* board;
    const char* sprint;
    const char* error;
  } cases[] = {
      {{}, " \t", "", "board name is required"},
      {{}, "B", "\xC2\xA0", "sprint name is required"},
      {{}, "B", "S", "at least one issue id is required"},
  };
  for (const auto& c : cases) {
    auto r = run(api::assign_sprint(client(), c.ids, c.board, c.sprint));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
  }
  // No argument error reaches the server.
  EXPECT_EQ(srv.request_count(), 0u);
}
