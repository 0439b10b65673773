// The generic HTTP exchange against a real server on loopback.
#include "sablewick/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/async_run.hpp"
#include "support/fake_server.hpp"

namespace {

namespace asio = boost::asio;
using sablewick::client::ExchangeError;
using sablewick::client::ExchangeOptions;
using sablewick::client::ExchangeRequest;
using sablewick::client::ExchangeResponse;
using sablewick::client::HttpClient;
using vtr::test::FakeServer;
using vtr::test::Response;
using namespace std::chrono_literals;
using Outcome = sablewick::Expected<ExchangeResponse, ExchangeError>;

// Runs one exchange to completion on the runner. The client and request are passed as coroutine
// parameters, so they are moved into the coroutine frame and outlive each suspension instead of
// referring to run_exchange's locals.
Outcome run_exchange(vtr::test::AsyncRunner& runner, const std::shared_ptr<const HttpClient>& client,
                     ExchangeRequest request) {
  return runner.run(
      [](std::shared_ptr<const HttpClient> client, ExchangeRequest request) -> asio::awaitable<Outcome> {
        co_return co_await client->exchange(std::move(request));
      }(client, std::move(request)));
}

// A 401 still comes back as a successful outcome, because a status is data and not an exchange
// error. Headers go out as given, including one with an empty value, and the client adds neither
// Authorization nor Expect.
TEST(HttpClient, SendsTheRequestAsGivenAndReadsTheWholeAnswer) {
  vtr::test::AsyncRunner runner;
  FakeServer srv;
  srv.on("POST", "/token",
         Response{401, "{\"error\":\"x\"}", {{"Content-Type", "application/json;charset=UTF-8"}}});
  auto client = HttpClient::create();
  ExchangeRequest request;
  request.method = ExchangeRequest::Method::Post;
  request.url = srv.url() + "/token?a=1";
  request.headers = {
      {"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}, {"X-Empty", ""}};
  request.body = "grant_type=refresh_token&refresh_token=r";
  auto out = run_exchange(runner, client, request);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status, 401);
  EXPECT_EQ(out->content_type, "application/json;charset=UTF-8");
  EXPECT_EQ(out->body, "{\"error\":\"x\"}");

  const auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/token?a=1");
  EXPECT_EQ(seen[0].body, "grant_type=refresh_token&refresh_token=r");
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].header("x-empty"), "");
  EXPECT_FALSE(seen[0].has_header("authorization"));
  EXPECT_FALSE(seen[0].has_header("expect"));
}

// Without follow_redirects the 302 itself is the answer and the server sees one request; with it
// the client reaches /target.
TEST(HttpClient, RedirectsComeBackUnlessAskedToFollow) {
  vtr::test::AsyncRunner runner;
  FakeServer srv;
  srv.on("GET", "/start", Response::redirect(302, "/target"));
  srv.on("GET", "/target", Response::text(200, "arrived"));
  ExchangeRequest request;
  request.url = srv.url() + "/start";

  auto out = run_exchange(runner, HttpClient::create(), request);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 302);
  EXPECT_EQ(srv.request_count(), 1u);

  ExchangeOptions follow;
  follow.follow_redirects = true;
  out = run_exchange(runner, HttpClient::create(follow), request);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(out->body, "arrived");
}

TEST(HttpClient, RequestsThatCannotBeBuiltSendNothing) {
  vtr::test::AsyncRunner runner;
  FakeServer srv;
  auto client = HttpClient::create();
  struct Case {
    std::string url;
    std::pair<std::string, std::string> header;
  };
  // Each case fails while the request is being built: a non-http scheme, text that is not a URL, a
  // header value carrying CR LF, and a header name containing a space.
  const Case cases[] = {
      {"ftp://127.0.0.1/x", {"Accept", "*/*"}},
      {"not a url", {"Accept", "*/*"}},
      {srv.url() + "/x", {"Accept", "a\r\nInjected: yes"}},
      {srv.url() + "/x", {"Bad Name", "v"}},
  };
  for (const Case& c : cases) {
    ExchangeRequest request;
    request.url = c.url;
    request.headers = {c.header};
    auto out = run_exchange(runner, client, request);
    ASSERT_FALSE(out) << c.url;
    EXPECT_EQ(out.error().kind, ExchangeError::Kind::Build) << c.url;
  }
  // A count of zero after all four cases shows that no build failure reached the network.
  EXPECT_EQ(srv.request_count(), 0u);
}

// No complete answer is a transport failure: nobody listening, a body cut short, an answer that
// stalls longer than the low-speed period, or one past the total time-out.
TEST(HttpClient, NoCompleteAnswerIsATransportError) {
  vtr::test::AsyncRunner runner;
  FakeServer srv;
  Response cut = Response::text(200, "part");
  // Declaring 100 bytes but sending 4 makes the connection end before the body is complete.
  cut.declared_length = 100;
  srv.on("GET", "/cut", cut);
  Response silent = Response::text(200, "late");
  silent.delay = 5s;
  srv.on("GET", "/silent", silent);

  ExchangeOptions quick;
  quick.low_speed_period = 1s;
  ExchangeOptions bounded;
  // With the low-speed period at 0s, the 300 ms total time-out is the limit that ends the stalled
  // answer.
  bounded.low_speed_period = 0s;
  bounded.total_timeout = 300ms;
  struct Case {
    std::string url;
    ExchangeOptions options;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(vtr::test::unused_port()) + "/x", {}},
      {srv.url() + "/cut", {}},
      {srv.url() + "/silent", quick},
      {srv.url() + "/silent", bounded},
  };
  for (const Case& c : cases) {
    ExchangeRequest request;
    request.url = c.url;
    const auto start = std::chrono::steady_clock::now();
    auto out = run_exchange(runner, HttpClient::create(c.options), request);
    ASSERT_FALSE(out) << c.url;
    EXPECT_EQ(out.error().kind, ExchangeError::Kind::Transport) << c.url;
    // The message prefix carries the URL exactly as it was requested.
    EXPECT_TRUE(out.error().message.starts_with("error sending request for url (" + c.url + "): "))
        << out.error().message;
    // Four seconds is below the server's 5 s delay, so each failure has to come from the client's
    // own limits and not from waiting the server out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.url;
  }
}

// With a cap on the body, an answer over it is no answer, whether it declares its length or not;
// an endless one is given up as soon as it passes the cap, not read on (the total time-out is a
// mere backstop here, and its text would differ). An answer of exactly the cap is read whole.
TEST(HttpClient, AnswerOverTheBodyCapIsNoAnswer) {
  // 1 << 20 is 1,048,576 bytes, and each oversized answer below is 2 MiB, except the endless one.
  constexpr std::size_t kCap = 1 << 20;
  vtr::test::AsyncRunner runner;
  FakeServer srv;
  srv.on("GET", "/declared", Response::text(200, std::string(2 * kCap, 'x')));
  Response chunked = Response::text(200, std::string(2 * kCap, 'x'));
  chunked.chunked = true;
  srv.on("GET", "/chunked", chunked);
  // The endless answer sends 1.5 times the cap and then stalls; only stopping at the cap ends it
  // before the 60 s total time-out.
  Response endless = Response::text(200, std::string(kCap + kCap / 2, 'x'));
  endless.chunked = true;
  endless.stall = true;
  srv.on("GET", "/endless", endless);
  // The cap applies to error statuses as well as to successful ones.
  srv.on("GET", "/error", Response::text(500, std::string(2 * kCap, 'e')));
  srv.on("GET", "/exact", Response::text(200, std::string(kCap, 'x')));

  ExchangeOptions capped;
  capped.max_body_bytes = kCap;
  capped.low_speed_period = 0s;
  capped.total_timeout = 60s;
  auto client = HttpClient::create(capped);
  for (const char* path : {"/declared", "/chunked", "/endless", "/error"}) {
    ExchangeRequest request;
    request.url = srv.url() + path;
    auto out = run_exchange(runner, client, request);
    ASSERT_FALSE(out) << path;
    EXPECT_EQ(out.error().kind, ExchangeError::Kind::Transport) << path;
    EXPECT_EQ(out.error().message, "error sending request for url (" + request.url + "): answer body over " +
                                       std::to_string(kCap) + " bytes");
  }
  // A body of exactly kCap bytes is accepted, so only a body larger than the cap fails.
  ExchangeRequest exact;
  exact.url = srv.url() + "/exact";
  auto out = run_exchange(runner, client, exact);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->body.size(), kCap);

  // No cap unless one is set.
  ExchangeRequest whole;
  whole.url = srv.url() + "/chunked";
  // A default client reads the full 2 MiB chunked body.
  out = run_exchange(runner, HttpClient::create(), whole);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->body.size(), 2 * kCap);
}

}  // namespace
