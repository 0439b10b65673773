// The warning of a search whose sprint read fails for one issue. The logger is installed once
// per process, so this lives in its own test executable; standard error is captured into a
// temporary file for the duration of the search.
#include "api_fixture.hpp"
#include "sablewick/log.hpp"
#include "support/captured_stderr.hpp"

namespace api = sablewick::api;
using vtr::test::ApiTest;
using vtr::test::CapturedStderr;
using vtr::test::Response;

TEST_F(ApiTest, AFailedSprintReadIsOneWarningPerIssue) {
  sablewick::log::install(*sablewick::log::Filter::parse("sablewick::api=warn"), false);
  const std::string search =
      "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name)),"
      "assignee(fullName,login)&query=";
  const std::string sprints = "/api/issues/X-2/sprints?fields=id,name";
  srv.on("GET", search,
         Response::json(200, R"([{"idReadable":"X-1"},{"idReadable":"X-2"},{"idReadable":"X-3"}])"));
  srv.on("GET", "/api/issues/*", Response::json(200, "[]"));
  srv.on("GET", sprints, Response::text(404, "gone"));

  CapturedStderr captured;
  auto r = run(api::query_issues(client(), std::nullopt, std::nullopt, std::nullopt));
  const std::string out = captured.text();
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->size(), 3u);
  const std::string line =
      "WARN sablewick::api: could not fetch sprints for issue; continuing issue=X-2 error=HTTP 404 from " +
      url(sprints) + ": gone\n";
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find("WARN", out.find(line) + line.size()), std::string::npos) << "one event only:\n" << out;
  EXPECT_EQ(out.find("X-1"), std::string::npos) << out;
}
