// Projects, users, articles, boards and sprints end to end: the real binary over stdio against
// a fake tracker, checking the exact requests, results and error texts.
// Table rows leave their trailing members at the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/stdio_tools.hpp"

namespace {

using namespace vtr::test;

// Every project lookup starts with this exact GET. A request whose target has no route answers the
// fake's 404 "no route", as the encoding test shows.
const std::string kProjects =
    "/api/admin/"
    "projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)";
// list_users appends "&$top=N", with 100 when no top is given, and then "&query=..." only for a
// non-empty query.
const std::string kUsers = "/api/users?fields=id,login,fullName,email,banned";
// Field list shared by the single-article read, the create POST and the update POST, so all three
// share one result shape.
const std::string kArticleFields =
    "id,idReadable,summary,content,updated,created,hasChildren,parentArticle(id,idReadable,summary),"
    "project(id,shortName,name),tags(id,name),visibility,reporter(login,fullName)";
// list_articles sends this target as it stands when there is no filter; QueryComposition shows
// what is appended after it.
const std::string kArticles =
    "/api/"
    "articles?fields=id,idReadable,summary,updated,parentArticle(id,idReadable,summary),project(id,shortName,"
    "name)";
// Two projects share the short name PROJ, so lookups must take the first, 0-1. The lower-case
// "abc" and the partial entries show that missing members are filled in on output.
const std::string kProjectList =
    R"([{"id":"0-1","shortName":"PROJ","name":"Project","description":"d","archived":false,
        "leader":{"id":"1-1","login":"jo","fullName":"Jo","email":"jo@x","banned":false}},
       {"id":"0-2","shortName":"abc","name":"Other"},
       {"id":"0-3","shortName":"PROJ","name":"Second of that name"}])";
// The first project as the tools return it, with members in the order the tracker sent them.
const std::string kProjectOut =
    R"({"id":"0-1","shortName":"PROJ","name":"Project","description":"d","archived":false,
        "leader":{"id":"1-1","login":"jo","fullName":"Jo","email":"jo@x","banned":false}})";
// What a tool returns for the sparse `created` reply: missing strings become "", numbers 0,
// hasChildren false, and objects null, with the project's missing name filled as "".
const std::string kArticleOut =
    R"({"id":"2-1","idReadable":"PROJ-A-1","summary":"S","content":"","updated":0,"created":0,
        "hasChildren":false,"parentArticle":null,"project":{"id":"0-1","shortName":"PROJ","name":""},
        "tags":[],"visibility":null,"reporter":null})";

// One canned reply the fake server gives for a method and target.
struct Route {
  std::string method;
  std::string target;
  Response response;
};

// One tool call with its expectations; a success row can stop after `result` because the later
// members keep their defaults.
struct Case {
  std::string tool;
  std::string args;
  std::vector<Route> routes;
  std::vector<std::string> requests;  // "METHOD target" in order
  std::string result;                 // expected result JSON, when `code` is 0
  // 0 expects success; any other value is the JSON-RPC error code expected, -32603 (internal
  // error) in every row here.
  std::int64_t code = 0;
  std::string message;  // "{base}" stands for the tracker's URL
  std::string body;     // expected JSON body of the last request, when given
};

// Replaces every "{base}" with the server URL, searching again from the start after each
// replacement; 6 is the length of "{base}".
std::string fill(std::string text, const std::string& base) {
  for (auto at = text.find("{base}"); at != std::string::npos; at = text.find("{base}"))
    text.replace(at, 6, base);
  return text;
}

// All cases share one fake server and one tool process, so state carried from a case into the next
// comes only through the routes and the request log.
void run_cases(const std::vector<Case>& cases) {
  FakeServer srv;
  StdioTools tools(srv.url());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args);
    // Each case starts with no routes, so any request the case didn't plan for meets the fake's
    // 404.
    reset_routes(srv);
    for (const Route& r : c.routes) srv.on(r.method, r.target, r.response);
    const ToolAnswer a = tools.call(c.tool, c.args);
    // The comparison is in order and by count, so an extra, missing or reordered request fails the
    // case.
    EXPECT_EQ(request_lines(srv), c.requests);
    if (c.code == 0) {
      ASSERT_TRUE(a.ok) << a.code << " " << a.message;
      // Both sides are compacted because the expected strings span several lines; the layout
      // itself is checked in ToolResults.
      EXPECT_EQ(compact(a.text), compact(c.result));
    } else {
      ASSERT_FALSE(a.ok) << a.text;
      EXPECT_EQ(a.code, c.code);
      EXPECT_EQ(a.message, fill(c.message, srv.url()));
      // Tool errors carry only a code and a message, never a data member.
      EXPECT_FALSE(a.error_has_data);
    }
    // Only rows that give a body check it, and only against the last request, which is the write
    // in every such row.
    if (!c.body.empty()) {
      const auto reqs = srv.requests();
      ASSERT_FALSE(reqs.empty());
      EXPECT_EQ(reqs.back().body, compact(c.body));  // compact, members in order
    }
  }
}

// Rows show that the short-name match is exact (case and spaces count), that HTTP and decode
// failures come back word for word, and that missing members get defaults.
TEST(ProjectTools, RequestsResultsAndErrors) {
  // Per-project configuration paths use the id 0-1 of the first PROJ project, so each of these
  // tools first reads the project list.
  const std::string states =
      "/api/admin/projects/0-1/customFields?fields=field(name),bundle(values(name,description,isResolved))";
  // A processor whose "enabled" is not a boolean comes out false, as does one with no fields. An
  // empty plugins object gives "[]".
  const std::string vcs =
      "/api/admin/projects/"
      "0-1?fields=plugins(vcsIntegrationSettings(processors(id,$type,enabled,path,branchSpecification,"
      "committers,server(id,url))))";
  // In the states rows, the lower-case "state" field and the State entry without a bundle are
  // skipped, and a non-string value name fails the whole call.
  run_cases({
      {"list_projects",
       "{}",
       {{"GET", kProjects, Response::json(200, kProjectList)}},
       {"GET " + kProjects},
       "[" + kProjectOut +
           R"(,{"id":"0-2","shortName":"abc","name":"Other","description":"","archived":false,"leader":null},
        {"id":"0-3","shortName":"PROJ","name":"Second of that name","description":"","archived":false,"leader":null}])"},
      {"list_projects", "{}", {{"GET", kProjects, Response::json(200, "[]")}}, {"GET " + kProjects}, "[]"},
      // The first project of that short name, compared byte for byte.
      {"get_project",
       R"({"short_name":"PROJ"})",
       {{"GET", kProjects, Response::json(200, kProjectList)}},
       {"GET " + kProjects},
       kProjectOut},
      {"get_project",
       R"({"short_name":"proj"})",
       {{"GET", kProjects, Response::json(200, kProjectList)}},
       {"GET " + kProjects},
       "",
       -32603,
       "project 'proj' not found"},
      {"get_project",
       R"({"short_name":" PROJ"})",
       {{"GET", kProjects, Response::json(200, kProjectList)}},
       {"GET " + kProjects},
       "",
       -32603,
       "project ' PROJ' not found"},
      {"get_project",
       R"({"short_name":"PROJ"})",
       {{"GET", kProjects, Response::text(403, "denied")}},
       {"GET " + kProjects},
       "",
       -32603,
       "HTTP 403 from {base}" + kProjects + ": denied"},
      {"get_project",
       R"({"short_name":"PROJ"})",
       {{"GET", kProjects, Response::json(200, R"([{"id":"0-1"}])")}},
       {"GET " + kProjects},
       "",
       -32603,
       "decode response from {base}" + kProjects + ": missing field `shortName` at line 1 column 13"},
      // The first element named exactly "State" that has a values array.
      {"list_project_states",
       R"({"short_name":"PROJ"})",
       {{"GET", kProjects, Response::json(200, kProjectList)},
        {"GET", states, Response::json(200, R"([{"field":{"name":"state"},"bundle":{"values":[{"name":"x"}]}},
                                 {"field":{"name":"State"}},
                                 {"field":{"name":"State"},"bundle":{"values":[{"name":"Open"},
                                   {"name":"Fixed","description":"done","isResolved":true}]}}])")}},
       {"GET " + kProjects, "GET " + states},
       R"([{"name":"Open","description":"","isResolved":false},{"name":"Fixed","description":"done","isResolved":true}])"},
      {"list_project_states",
       R"({"short_name":"PROJ"})",
       {{"GET", kProjects, Response::json(200, kProjectList)},
        {"GET", states, Response::json(200, R"([{"field":{"name":"Priority"}}])")}},
       {"GET " + kProjects, "GET " + states},
       "[]"},
      {"list_project_states",
       R"({"short_name":"PROJ"})",
       {{"GET", kProjects, Response::json(200, kProjectList)},
        {"GET", states,
         Response::json(200, R"([{"field":{"name":"State"},"bundle":{"values":[{"name":5}]}}])")}},
       {"GET " + kProjects, "GET " + states},
       "",
       -32603,
       "decode state value: invalid type: integer `5`, expected a string"},
      {"list_project_states",
       R"({"short_name":"NOPE"})",
       {{"GET", kProjects, Response::json(200, kProjectList)}},
       {"GET " + kProjects},
       "",
       -32603,
       "project 'NOPE' not found"},
      {"list_project_vcs_processors",
       R"({"short_name":"PROJ"})",
       {{"GET", kProjects, Response::json(200, kProjectList)},
        {"GET", vcs, Response::json(200, R"({"plugins":{"vcsIntegrationSettings":{"processors":[
           {"id":"p1","$type":"GitHubVcsProcessor","enabled":true,"path":"o/r","branchSpecification":"+:*",
            "committers":"dev","server":{"id":"s1","url":"https://github.com"}},
           {"id":"p2","enabled":"yes"}]}}})")}},
       {"GET " + kProjects, "GET " + vcs},
       R"([{"id":"p1","$type":"GitHubVcsProcessor","enabled":true,"path":"o/r","branchSpecification":"+:*",
            "committers":"dev","serverUrl":"https://github.com","serverId":"s1"},
           {"id":"p2","$type":"","enabled":false,"path":"","branchSpecification":"","committers":"",
            "serverUrl":"","serverId":""}])"},
      {"list_project_vcs_processors",
       R"({"short_name":"PROJ"})",
       {{"GET", kProjects, Response::json(200, kProjectList)},
        {"GET", vcs, Response::json(200, R"({"plugins":{}})")}},
       {"GET " + kProjects, "GET " + vcs},
       "[]"},
  });
}

// The id "0 1/x" must be percent-encoded as one path segment, space to %20 and slash to %2F. No
// route matches it, so the fake's 404 shows the encoded target in the error.
TEST(ProjectTools, ProjectIdIsEncodedInTheConfigurationPaths) {
  // A project with only id and shortName is enough for the lookup to succeed.
  const std::string list = R"([{"id":"0 1/x","shortName":"P"}])";
  run_cases({
      {"list_project_states",
       R"({"short_name":"P"})",
       {{"GET", kProjects, Response::json(200, list)}},
       {"GET " + kProjects,
        "GET "
        "/api/admin/projects/0%201%2Fx/"
        "customFields?fields=field(name),bundle(values(name,description,isResolved))"},
       "",
       -32603,
       "HTTP 404 from "
       "{base}/api/admin/projects/0%201%2Fx/"
       "customFields?fields=field(name),bundle(values(name,description,isResolved)): no route"},
  });
}

// The user tools percent-encode the query and the login, keep an explicit top of 0, and leave out
// an empty query.
TEST(UserTools, RequestsResultsAndErrors) {
  // A fully filled user, returned unchanged by get_user and get_current_user.
  const std::string jo = R"({"id":"1-1","login":"jo","fullName":"Jo","email":"jo@x","banned":false})";
  // The second user lacks fullName, email and banned, so the output shows their defaults.
  const std::string users = "[" + jo + R"(,{"id":"1-2","login":"ann"}])";
  // Missing members come out as "", "" and false, in the declared member order.
  const std::string users_out =
      "[" + jo + R"(,{"id":"1-2","login":"ann","fullName":"","email":"","banned":false}])";
  run_cases({
      {"list_users",
       "{}",
       {{"GET", kUsers + "&$top=100", Response::json(200, users)}},
       {"GET " + kUsers + "&$top=100"},
       users_out},
      {"list_users",
       R"({"top":5,"query":"jo"})",
       {{"GET", kUsers + "&$top=5&query=jo", Response::json(200, "[]")}},
       {"GET " + kUsers + "&$top=5&query=jo"},
       "[]"},
      {"list_users",
       R"({"top":0,"query":""})",
       {{"GET", kUsers + "&$top=0", Response::json(200, "[]")}},
       {"GET " + kUsers + "&$top=0"},
       "[]"},
      {"list_users",
       R"({"query":"a b&c\u00e9"})",
       {{"GET", kUsers + "&$top=100&query=a%20b%26c%C3%A9", Response::json(200, "[]")}},
       {"GET " + kUsers + "&$top=100&query=a%20b%26c%C3%A9"},
       "[]"},
      {"get_current_user",
       "{}",
       {{"GET", "/api/users/me?fields=id,login,fullName,email,banned", Response::json(200, jo)}},
       {"GET /api/users/me?fields=id,login,fullName,email,banned"},
       jo},
      {"get_user",
       R"({"login":"a/b c"})",
       {{"GET", "/api/users/a%2Fb%20c?fields=id,login,fullName,email,banned", Response::json(200, jo)}},
       {"GET /api/users/a%2Fb%20c?fields=id,login,fullName,email,banned"},
       jo},
      {"get_user",
       R"({"login":"ghost"})",
       {{"GET", "/api/users/ghost?fields=id,login,fullName,email,banned",
         Response::text(404, "no such user")}},
       {"GET /api/users/ghost?fields=id,login,fullName,email,banned"},
       "",
       -32603,
       "HTTP 404 from {base}/api/users/ghost?fields=id,login,fullName,email,banned: no such user"},
  });
}

// How list_articles builds its target: a project name becomes "project: {NAME}" in front of a
// trimmed-away-when-blank query, and $top is added only when given.
TEST(ArticleTools, QueryComposition) {
  // `suffix` is what must follow kArticles exactly.
  struct Q {
    std::string args;
    std::string suffix;
  };
  // Example: project PROJ with query "tag: docs" and top 20 gives "project: {PROJ} tag: docs",
  // encoded, then &$top=20. A blank query after a project is dropped, a blank query alone is sent
  // as is, and an empty project name still gives "project: {}".
  const std::vector<Q> table = {
      {"{}", ""},
      {R"({"project_short_name":"PROJ","query":"tag: docs","top":20})",
       "&query=project%3A%20%7BPROJ%7D%20tag%3A%20docs&$top=20"},
      {R"({"project_short_name":"PROJ","query":"  "})", "&query=project%3A%20%7BPROJ%7D"},
      {R"({"project_short_name":"PROJ"})", "&query=project%3A%20%7BPROJ%7D"},
      {R"({"project_short_name":"","query":" "})", "&query=project%3A%20%7B%7D"},
      {R"({"query":"  "})", "&query=%20%20"},
      {R"({"query":""})", ""},
      {R"({"top":0})", "&$top=0"},
  };
  std::vector<Case> cases;
  // Each table row becomes a success case whose tracker answers an empty list.
  for (const Q& q : table)
    cases.push_back({"list_articles",
                     q.args,
                     {{"GET", kArticles + q.suffix, Response::json(200, "[]")}},
                     {"GET " + kArticles + q.suffix},
                     "[]"});
  // An object where a list is expected fails decoding, and the whole call fails with the decoder's
  // text.
  cases.push_back({"list_articles",
                   "{}",
                   {{"GET", kArticles, Response::json(200, "{}")}},
                   {"GET " + kArticles},
                   "",
                   -32603,
                   "decode response from {base}" + kArticles +
                       ": invalid type: map, expected a sequence at line 1 column 0"});
  run_cases(cases);
}

// Create resolves the project by name first and posts its id; update posts only the members given;
// delete answers its own result object.
TEST(ArticleTools, ReadCreateUpdateDelete) {
  // The tracker's reply to create and update leaves out most members, so both tools return
  // kArticleOut with defaults filled in.
  const std::string created =
      R"({"id":"2-1","idReadable":"PROJ-A-1","summary":"S","project":{"id":"0-1","shortName":"PROJ"}})";
  // Create posts to the collection with the same field list that get_article reads with.
  const std::string post = "/api/articles?fields=" + kArticleFields;
  // An empty parent_id is left out of the create body, while "2-0" becomes parentArticle. A blank
  // project name or summary is refused before any request, project first; " PROJ" is not trimmed,
  // so its lookup fails. An update with an empty summary still sends it; one with neither member
  // is refused.
  run_cases({
      {"get_article",
       R"({"id":"a/b"})",
       {{"GET", "/api/articles/a%2Fb?fields=" + kArticleFields,
         Response::json(200, R"({"id":"2-9","idReadable":"P-A-9","summary":"T","content":"body","updated":5,
           "created":4,"hasChildren":true,"parentArticle":{"id":"2-8"},"project":null,
           "tags":[{"id":"t","name":"docs"}],"visibility":{"$type":"UnlimitedVisibility"},
           "reporter":{"login":"jo","fullName":"Jo"}})")}},
       {"GET /api/articles/a%2Fb?fields=" + kArticleFields},
       R"({"id":"2-9","idReadable":"P-A-9","summary":"T","content":"body","updated":5,"created":4,
           "hasChildren":true,"parentArticle":{"id":"2-8","idReadable":"","summary":""},"project":null,
           "tags":[{"id":"t","name":"docs"}],"visibility":{"$type":"UnlimitedVisibility"},
           "reporter":{"login":"jo","fullName":"Jo"}})"},
      {"create_article",
       R"({"project_short_name":"PROJ","summary":"S","parent_id":""})",
       {{"GET", kProjects, Response::json(200, kProjectList)}, {"POST", post, Response::json(200, created)}},
       {"GET " + kProjects, "POST " + post},
       kArticleOut,
       0,
       "",
       R"({"project":{"id":"0-1"},"summary":"S","content":""})"},
      {"create_article",
       R"({"project_short_name":"PROJ","summary":"S","content":"c","parent_id":"2-0"})",
       {{"GET", kProjects, Response::json(200, kProjectList)}, {"POST", post, Response::json(200, created)}},
       {"GET " + kProjects, "POST " + post},
       kArticleOut,
       0,
       "",
       R"({"project":{"id":"0-1"},"summary":"S","content":"c","parentArticle":{"id":"2-0"}})"},
      {"create_article",
       R"({"project_short_name":" ","summary":" "})",
       {},
       {},
       "",
       -32603,
       "project short name is required"},
      {"create_article",
       R"({"project_short_name":"PROJ","summary":"\t"})",
       {},
       {},
       "",
       -32603,
       "article summary is required"},
      {"create_article",
       R"({"project_short_name":" PROJ","summary":"S"})",
       {{"GET", kProjects, Response::json(200, kProjectList)}},
       {"GET " + kProjects},
       "",
       -32603,
       "project ' PROJ' not found"},
      {"update_article",
       R"({"id":"PROJ-A-1","summary":""})",
       {{"POST", "/api/articles/PROJ-A-1?fields=" + kArticleFields, Response::json(200, created)}},
       {"POST /api/articles/PROJ-A-1?fields=" + kArticleFields},
       kArticleOut,
       0,
       "",
       R"({"summary":""})"},
      {"update_article",
       R"({"id":"PROJ-A-1","summary":"x","content":"y"})",
       {{"POST", "/api/articles/PROJ-A-1?fields=" + kArticleFields, Response::text(503, "busy")}},
       {"POST /api/articles/PROJ-A-1?fields=" + kArticleFields},
       "",
       -32603,
       "HTTP 503 from {base}/api/articles/PROJ-A-1?fields=" + kArticleFields + ": busy",
       R"({"summary":"x","content":"y"})"},
      {"update_article",
       R"({"id":"PROJ-A-1"})",
       {},
       {},
       "",
       -32603,
       "nothing to update: pass at least one of summary, content"},
      {"delete_article",
       R"({"id":"a b"})",
       {{"DELETE", "/api/articles/a%20b", Response{200}}},
       {"DELETE /api/articles/a%20b"},
       R"({"ok":true,"deleted_article_id":"a b"})"},
  });
}

// Sprint pages of `n` sprints in all, served by $skip.
Handler sprint_pages(int n) {
  // Serves at most 100 sprints starting at the $skip in the target, with ids "s<i>". For n=250 and
  // skip=200 the page holds s200 to s249, 50 entries.
  return [n](const Request& r) {
    const auto at = r.target.find("$skip=");
    // The tool's sprint targets end in "$skip=N", and stoi reads the digits after those 6
    // characters.
    const int skip = std::stoi(r.target.substr(at + 6));
    std::string body = "[";
    // Stops at the total or at a full page of 100, whichever comes first.
    for (int i = skip; i < n && i < skip + 100; ++i)
      body += std::string(i > skip ? "," : "") + R"({"id":"s)" + std::to_string(i) + R"(","name":"Sprint )" +
              std::to_string(i) + R"(","isCurrent":false,"start":1000})";
    return Response::json(200, body + "]");
  };
}

// Board names match exactly, the first board of a name wins, and set_issue_sprint posts one
// command without looking the board up.
TEST(AgileTools, BoardsSprintsAndAssignment) {
  const std::string boards = "/api/agiles?fields=id,name";
  // Two boards share "Team board", and the first has a space in its id so its encoding in the
  // sprint path can be seen.
  const std::string board_list =
      R"([{"id":"b 1","name":"Team board"},{"id":"b2","name":"Team board"},{"id":"b3","name":""}])";
  // The sprint request prefix for board "b 1"; cases append the skip value.
  const std::string sprints =
      "/api/agiles/b%201/sprints?fields=id,name,isCurrent,start,finish&$top=100&$skip=";
  // The sprint result keeps finish and archived as the tracker sent them. The command query wraps
  // the untrimmed board and sprint names in braces, and a blank board name is refused before the
  // sprint name.
  run_cases({
      {"list_boards",
       "{}",
       {{"GET", boards, Response::json(200, board_list)}},
       {"GET " + boards},
       R"([{"id":"b 1","name":"Team board"},{"id":"b2","name":"Team board"},{"id":"b3","name":""}])"},
      {"list_boards", "{}", {{"GET", boards, Response::json(200, "[]")}}, {"GET " + boards}, "[]"},
      // The first board of that name; its id is encoded into the sprint path.
      {"list_sprints",
       R"({"board_name":"Team board"})",
       {{"GET", boards, Response::json(200, board_list)},
        {"GET", sprints + "0",
         Response::json(
             200, R"([{"id":"s1","name":"One","isCurrent":true,"start":1,"finish":null,"archived":true}])")}},
       {"GET " + boards, "GET " + sprints + "0"},
       R"([{"id":"s1","name":"One","isCurrent":true,"start":1,"finish":null,"archived":true}])"},
      {"list_sprints",
       R"({"board_name":"team board"})",
       {{"GET", boards, Response::json(200, board_list)}},
       {"GET " + boards},
       "",
       -32603,
       "board 'team board' not found"},
      {"list_sprints",
       R"({"board_name":"Team board "})",
       {{"GET", boards, Response::json(200, "[]")}},
       {"GET " + boards},
       "",
       -32603,
       "board 'Team board ' not found"},
      {"set_issue_sprint",
       R"({"issue_id":"P-1","board_name":" Team board","sprint_name":"Sprint {12}"})",
       {{"POST", "/api/commands", Response::json(200, "{}")}},
       {"POST /api/commands"},
       R"({"ok":true,"issue_id":"P-1","board":" Team board","sprint":"Sprint {12}"})",
       0,
       "",
       R"({"query":"Board { Team board} {Sprint {12}}","issues":[{"idReadable":"P-1"}]})"},
      {"set_issue_sprint",
       R"({"issue_id":"P-1","board_name":" ","sprint_name":""})",
       {},
       {},
       "",
       -32603,
       "board name is required"},
      {"set_issue_sprint",
       R"({"issue_id":"P-1","board_name":"B","sprint_name":" "})",
       {},
       {},
       "",
       -32603,
       "sprint name is required"},
      {"set_issue_sprint",
       R"({"issue_id":"P-1","board_name":"B","sprint_name":"S"})",
       {{"POST", "/api/commands", Response::text(400, "Unknown sprint")}},
       {"POST /api/commands"},
       "",
       -32603,
       "HTTP 400 from {base}/api/commands: Unknown sprint"},
  });
}

// The tool keeps asking for pages of 100 until one comes back shorter, and joins them in order.
TEST(AgileTools, SprintsArePagedUntilAShortPage) {
  FakeServer srv;
  StdioTools tools(srv.url());
  const std::string boards = "/api/agiles?fields=id,name";
  const std::string sprints = "/api/agiles/b1/sprints?fields=id,name,isCurrent,start,finish&$top=100&$skip=";
  // The board route is registered once and serves every row, since this test never resets routes.
  srv.on("GET", boards, Response::json(200, R"([{"id":"b1","name":"B"}])"));
  // `skips` lists the $skip values the tool must request, in order.
  struct Paging {
    int sprints;
    std::vector<int> skips;
  };
  // 0 sprints takes one request, which returns short. 100 takes a full page and then an empty one
  // at 100. 250 takes pages at 0, 100 and 200, and the last holds 50.
  for (const Paging& p : std::vector<Paging>{{0, {0}}, {100, {0, 100}}, {250, {0, 100, 200}}}) {
    SCOPED_TRACE(p.sprints);
    // The wildcard route is registered again for each row with that row's sprint count.
    srv.on("GET", "/api/agiles/b1/sprints*", sprint_pages(p.sprints));
    // The log is cleared so that it holds only this call's requests.
    srv.clear_requests();
    const ToolAnswer a = tools.call("list_sprints", R"({"board_name":"B"})");
    ASSERT_TRUE(a.ok) << a.message;
    std::vector<std::string> expected = {"GET " + boards};
    for (int s : p.skips) expected.push_back("GET " + sprints + std::to_string(s));
    EXPECT_EQ(request_lines(srv), expected);
    const auto list = boost::json::parse(a.text).as_array();
    ASSERT_EQ(list.size(), static_cast<std::size_t>(p.sprints));
    // Ids run s0 upwards with no gap or repeat across page boundaries.
    for (int i = 0; i < p.sprints; ++i) EXPECT_EQ(list[i].at("id").as_string(), "s" + std::to_string(i));
    if (p.sprints > 0) {
      // The fake sends no finish or archived, so they come out as null and false.
      EXPECT_EQ(
          compact(boost::json::serialize(list[0])),
          R"({"id":"s0","name":"Sprint 0","isCurrent":false,"start":1000,"finish":null,"archived":false})");
    }
  }
  // A failure of the third page fails the whole call, although two pages were read.
  srv.on("GET", sprints + "200", Response::text(404, "gone"));
  // The exact route for skip 200 answers instead of the wildcard, as the expected message shows.
  srv.clear_requests();
  const ToolAnswer a = tools.call("list_sprints", R"({"board_name":"B"})");
  // The board GET plus pages 0, 100 and 200: the pages already read don't produce a partial
  // result.
  EXPECT_EQ(srv.request_count(), 4u);
  EXPECT_EQ(a.code, -32603);
  EXPECT_EQ(a.message, "HTTP 404 from " + srv.url() + sprints + "200: gone");
}

// Results are JSON with two-space indents, ": " between key and value, and string escapes kept.
TEST(ToolResults, ArePrettyPrintedWithTwoSpaces) {
  FakeServer srv;
  StdioTools tools(srv.url());
  // The tag name holds a quote and a newline, which must stay escaped in the printed text.
  srv.on("GET", "/api/articles/x?fields=" + kArticleFields,
         Response::json(200, R"({"id":"2-1","tags":[{"id":"t","name":"a\"b\n"}],"project":{"id":"0-1"}})"));
  const ToolAnswer a = tools.call("get_article", R"({"id":"x"})");
  ASSERT_TRUE(a.ok) << a.message;
  // Members the tracker left out appear with their defaults, in declared order, and nested objects
  // and arrays are indented one more level.
  EXPECT_EQ(a.text, R"({
  "id": "2-1",
  "idReadable": "",
  "summary": "",
  "content": "",
  "updated": 0,
  "created": 0,
  "hasChildren": false,
  "parentArticle": null,
  "project": {
    "id": "0-1",
    "shortName": "",
    "name": ""
  },
  "tags": [
    {
      "id": "t",
      "name": "a\"b\n"
    }
  ],
  "visibility": null,
  "reporter": null
})");
  // A 204 with no body still gives the fixed delete result, which doesn't depend on the tracker's
  // body.
  srv.on("DELETE", "/api/articles/x", Response{204});
  EXPECT_EQ(tools.call("delete_article", R"({"id":"x"})").text,
            "{\n  \"ok\": true,\n  \"deleted_article_id\": \"x\"\n}");
}

}  // namespace
