// The retrying GET announces each retry as a DEBUG event of sablewick::client. The logger is
// installed once per process, so this lives in its own test executable; standard error is
// captured into a temporary file for the duration of the request.
#include <gtest/gtest.h>

#include <string>

#include "sablewick/client.hpp"
#include "sablewick/log.hpp"
#include "support/async_run.hpp"
#include "support/captured_stderr.hpp"
#include "support/fake_server.hpp"

namespace {

using sablewick::client::TrackerClient;
using vtr::test::CapturedStderr;
using vtr::test::Response;

TEST(ClientLog, EachRetryIsADebugEventWithUrlAndAttempt) {
  sablewick::log::install(*sablewick::log::Filter::parse("sablewick::client=debug"), false);
  vtr::test::AsyncRunner runner;
  vtr::test::FakeServer srv;
  srv.on("GET", "/api/r", std::vector<Response>{Response::text(503, "a"), Response::text(502, "b"),
                                                Response::text(200, "ok")});
  auto client = TrackerClient::create(srv.url(), "secret-token");
  const std::string url = srv.url() + "/api/r";

  CapturedStderr captured;
  auto r = runner.run(client->get_with_retry(url, "*/*"));
  const std::string out = captured.text();
  ASSERT_TRUE(r);

  EXPECT_NE(out.find("DEBUG sablewick::client: retrying GET url=" + url + " attempt=1\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("DEBUG sablewick::client: retrying GET url=" + url + " attempt=2\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("attempt=3"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret-token"), std::string::npos) << "the token must never reach a log line";
}

}  // namespace
