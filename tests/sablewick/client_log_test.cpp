// The retrying GET announces each retry as a DEBUG event of sablewick::client. The logger is
// installed once per process, so this lives in its own test executable; standard error is
// captured into a temporary file for the duration of the request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "sablewick/client.hpp"
#include "sablewick/log.hpp"
#include "support/async_run.hpp"
#include "support/fake_server.hpp"

namespace {

using sablewick::client::TrackerClient;
using vtr::test::Response;

// Redirects file descriptor 2 into a temporary file until destroyed.
class CapturedStderr {
 public:
  CapturedStderr() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::mkstemp(path_);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() {
    restore();
    ::unlink(path_);
  }
  std::string text() {
    restore();
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  char path_[32] = "/tmp/vtr-stderr-XXXXXX";
  int saved_ = -1;
};

TEST(ClientLog, EachRetryIsADebugEventWithUrlAndAttempt) {
  sablewick::log::install(*sablewick::log::Filter::parse("sablewick::client=debug"), false);
  vtr::test::AsyncRunner runner;
  vtr::test::FakeServer srv;
  srv.on("GET", "/api/r", std::vector<Response>{Response::text(503, "a"), Response::text(502, "b"),
                                                Response::text(200, "ok")});
  auto client = TrackerClient::create(runner.executor(), srv.url(), "secret-token");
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
