// TrackerClient against a real HTTP server on loopback.
#include "sablewick/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <chrono>

#include "sablewick/entities.hpp"
#include "support/async_run.hpp"
#include "support/fake_server.hpp"

namespace asio = boost::asio;
using sablewick::client::ClientError;
using sablewick::client::RawResponse;
using sablewick::client::TrackerClient;
using vtr::test::FakeServer;
using vtr::test::Response;
using namespace std::chrono_literals;

namespace {

// Each test gets its own loopback fake server and async runner. make_client points a new client at
// that server with a token, and run() drives one awaitable on the runner and returns its result.
class ClientTest : public ::testing::Test {
 protected:
  // The default token tok is what the header checks expect as Bearer tok.
  std::shared_ptr<TrackerClient> make_client(std::string token = "tok") {
    return TrackerClient::create(srv.url(), std::move(token));
  }
  template <class T>
  T run(asio::awaitable<T> op) {
    return runner.run(std::move(op));
  }

  vtr::test::AsyncRunner runner;
  FakeServer srv;
};

// Reduces an outcome to one string, <success> or the display text, so success and failure cases
// share one EXPECT_EQ.
template <class T>
std::string error_text(const sablewick::Expected<T, ClientError>& r) {
  return r ? std::string("<success>") : r.error().display();
}

// Position of a header in the request, or -1.
long header_index(const vtr::test::Request& r, std::string_view name) {
  // Names are compared case-insensitively and only when the lengths match; the first match's
  // position is returned, so tests can check the order in which headers were sent.
  for (std::size_t i = 0; i < r.headers.size(); ++i) {
    if (r.headers[i].first.size() == name.size() &&
        std::equal(name.begin(), name.end(), r.headers[i].first.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

TEST_F(ClientTest, GetSendsTokenAndAcceptAndReturnsTheWholeResponse) {
  srv.on("GET", "/api/issues/X-1?fields=id", Response::json(200, R"({"id":"1"})"));
  auto client = make_client();
  auto r = run(client->get_with_retry(srv.url() + "/api/issues/X-1?fields=id", "application/json"));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->content_type, "application/json");
  EXPECT_EQ(r->body, R"({"id":"1"})");
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_FALSE(reqs[0].has_header("Content-Type"));
  // The Authorization header is sent before Accept.
  EXPECT_LT(header_index(reqs[0], "Authorization"), header_index(reqs[0], "Accept"));
}

TEST_F(ClientTest, TrailingSlashesOfTheBaseUrlAreRemoved) {
  srv.on("GET", "/api/x", Response::json(200, "[]"));
  vtr::test::FakeServer& s = srv;
  // All three trailing slashes are stripped, so base_url() equals the server URL and joining
  // /api/x yields no double slash.
  auto client = TrackerClient::create(s.url() + "///", "tok");
  EXPECT_EQ(client->base_url(), s.url());
  auto r = run(client->get_with_retry(client->base_url() + "/api/x", "*/*"));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(srv.requests().at(0).target, "/api/x");
}

// GETs are retried after 5xx and failures without a response, with pauses of 200 and 800 ms.
TEST_F(ClientTest, GetRetriesServerErrorsOnly) {
  struct Case {
    const char* name;
    std::vector<Response> answers;
    std::size_t requests;
    std::string outcome;  // "<success>" or the error's display text
  } cases[] = {
      {"503 twice then 200",
       {Response::text(503, "busy"), Response::text(503, "busy"), Response::text(200, "ok")},
       3,
       "<success>"},
      {"500 three times",
       {Response::text(500, "b1"), Response::text(500, "b2"), Response::text(500, "b3")},
       3,
       "HTTP 500 from {U}: b3"},
      {"404 at once", {Response::text(404, "nope")}, 1, "HTTP 404 from {U}: nope"},
      {"401 at once", {Response::text(401, "")}, 1, "HTTP 401 from {U}: "},
  };
  // One client serves every case, so a failure in one case must not spoil the next.
  auto client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own path numbered by its index in cases, so answers left over from one
    // case's queue cannot reach another.
    const std::string path = std::string("/api/retry/") + std::to_string(&c - cases);
    const std::string url = srv.url() + path;
    // The answers are served one per request in the listed order, which is how 503, 503, 200 ends
    // in success on the third attempt.
    srv.on("GET", path, c.answers);
    srv.clear_requests();
    auto r = run(client->get_with_retry(url, "application/json"));
    std::string want = c.outcome;
    // Each outcome holds {U} at most once, so one replacement fills in the URL.
    if (auto p = want.find("{U}"); p != std::string::npos) want.replace(p, 3, url);
    EXPECT_EQ(error_text(r), want);
    const auto reqs = srv.requests();
    // A 5xx is retried up to three attempts in all; a 4xx returns after one request.
    ASSERT_EQ(reqs.size(), c.requests);
    if (reqs.size() == 3) {
      // Wide bounds: the pauses must be there, nothing more precise.
      EXPECT_GE(reqs[1].received - reqs[0].received, 190ms);
      EXPECT_GE(reqs[2].received - reqs[1].received, 790ms);
    }
  }
}

TEST_F(ClientTest, RefusedConnectionIsATransportErrorAfterThreeAttempts) {
  // Nothing listens on the unused port, so every attempt is refused and no response ever comes.
  const std::string url = "http://127.0.0.1:" + std::to_string(vtr::test::unused_port()) + "/api/x";
  auto client = make_client();
  const auto start = std::chrono::steady_clock::now();
  auto r = run(client->get_with_retry(url, "application/json"));
  EXPECT_EQ(error_text(r), "transport error to " + url + ": error sending request for url (" + url + ")");
  // Three attempts with pauses of 200 and 800 ms take at least 1000 ms, and the bound allows 10 ms
  // slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 990ms);
}

TEST_F(ClientTest, ConnectionClosedBeforeAnswerIsRetried) {
  Response drop;
  // The server closes the connection without answering, which counts as a failure without a
  // response and is retried.
  drop.drop_connection = true;
  srv.on("GET", "/api/x", std::vector<Response>{drop, Response::text(200, "ok")});
  auto client = make_client();
  auto r = run(client->get_with_retry(srv.url() + "/api/x", "*/*"));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(srv.request_count(), 2u);
}

// A body cut off while being read: a 2xx fails at once; an error status keeps an empty body.
TEST_F(ClientTest, CutOffBodies) {
  struct Case {
    unsigned status;
    std::size_t requests;
    std::string outcome;
  } cases[] = {
      {200, 1, "transport error to {U}: request or response body error for url ({U})"},
      {404, 1, "HTTP 404 from {U}: "},
      {503, 3, "HTTP 503 from {U}: "},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/api/cut/" + std::to_string(c.status);
    const std::string url = srv.url() + path;
    Response cut = Response::text(c.status, "partial");
    // The declared length of 1000 exceeds the seven bytes sent, so the body read ends early.
    cut.declared_length = 1000;
    srv.on("GET", path, cut);
    srv.clear_requests();
    auto r = run(client->get_with_retry(url, "*/*"));
    std::string want = c.outcome;
    // The transport text names the URL twice, so every {U} is replaced, not just the first.
    for (auto p = want.find("{U}"); p != std::string::npos; p = want.find("{U}")) want.replace(p, 3, url);
    EXPECT_EQ(error_text(r), want);
    // A cut-off 200 body fails after one request with no retry, while a 503 is retried like any
    // 5xx and ends with an empty body.
    EXPECT_EQ(srv.request_count(), c.requests);
  }
}

// One POST, POST with a JSON body or DELETE; the outcome as error_text() writes it.
asio::awaitable<std::string> send_once_as(std::shared_ptr<TrackerClient> client, std::string method,
                                          std::string path) {
  if (method == "POST") {
    auto r = co_await client->post_body(path, "text/plain", "x");
    co_return error_text(r);
  }
  if (method == "POST json") {
    const boost::json::value body = boost::json::object{{"a", 1}};
    auto r = co_await client->post_json(path, body);
    co_return error_text(r);
  }
  // Any method other than the two POST forms is sent as a DELETE.
  auto r = co_await client->delete_resource(path);
  co_return error_text(r);
}

// The request forms that are sent once and never retried.
const char* const kSentOnce[] = {"POST", "POST json", "DELETE"};

// Every method reads the whole body: a cut-off 2xx body fails with the body error, a cut-off
// error body leaves the HTTP error's text empty; nothing is sent twice.
TEST_F(ClientTest, CutOffBodiesOfPostAndDelete) {
  auto client = make_client();
  for (const std::string method : kSentOnce) {
    for (const unsigned status : {200u, 201u, 404u}) {
      SCOPED_TRACE(method + " " + std::to_string(status));
      const std::string path = "/api/cut/" + std::to_string(status);
      const std::string url = srv.url() + path;
      Response cut = Response::text(status, "partial");
      cut.declared_length = 1000;
      // Both POST forms are registered as POST, because only the body and its encoding differ.
      srv.on(method == "DELETE" ? "DELETE" : "POST", path, cut);
      srv.clear_requests();
      // A 404 keeps an empty body text, while both 200 and 201 fail with the body error, so any
      // 2xx counts as success that needs its whole body.
      const std::string want = status == 404 ? "HTTP 404 from " + url + ": "
                                             : "transport error to " + url +
                                                   ": request or response body error for url (" + url + ")";
      EXPECT_EQ(run(send_once_as(client, method, path)), want);
      EXPECT_EQ(srv.request_count(), 1u);
    }
  }
}

// The 10-second time-out acting alone: a request the tracker takes and never answers fails with
// the sending error, and a 2xx body that stops arriving fails with the body error. All cases run
// at once, so the test takes one time-out.
TEST_F(ClientTest, TimeOutEndsAnAttemptWithoutAnswerOrWithAStalledBody) {
  Response silent = Response::text(200, "too late");
  // Sixty seconds is far beyond the 10-second time-out, so the client gives up first.
  silent.delay = 60s;
  Response stalled = Response::text(200, "part");
  stalled.declared_length = 1000;
  // The stalled answer sends part of its declared 1000 bytes and then stops without closing.
  stalled.stall = true;
  for (const char* method : {"GET", "POST", "DELETE"}) {
    srv.on(method, "/api/silent", silent);
    srv.on(method, "/api/stalled", stalled);
  }
  struct Case {
    std::string method, path, error;
  };
  std::vector<Case> cases;
  for (const std::string method : kSentOnce) {
    cases.push_back({method, "/api/silent", "error sending request"});
    cases.push_back({method, "/api/stalled", "request or response body error"});
  }
  // A stalled GET is added but no silent one. The final count allows one request per case, so the
  // stalled GET's body error must end the call without a retry.
  cases.push_back({"GET", "/api/stalled", "request or response body error"});
  auto client = make_client();
  std::vector<std::string> outcomes(cases.size());
  const auto start = std::chrono::steady_clock::now();
  // All cases are spawned at once and the outer coroutine polls every 50 ms until each completion
  // handler has counted down.
  run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    std::atomic<std::size_t> left{cases.size()};
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // The lambda captures nothing and takes the client and Case by value, so each coroutine
      // frame owns its own copies while the loop moves on.
      auto op = [](std::shared_ptr<TrackerClient> c, Case k) -> asio::awaitable<std::string> {
        if (k.method != "GET") co_return co_await send_once_as(std::move(c), k.method, k.path);
        auto r = co_await c->get_with_retry(c->base_url() + k.path, "*/*");
        co_return error_text(r);
      };
      // A coroutine that throws is recorded as <exception>, which then fails the comparison below.
      asio::co_spawn(ex, op(client, cases[i]), [&, i](std::exception_ptr e, std::string text) {
        outcomes[i] = e ? "<exception>" : std::move(text);
        --left;
      });
    }
    while (left > 0) {
      asio::steady_timer tick(ex, 50ms);
      co_await tick.async_wait(asio::use_awaitable);
    }
  }());
  // At least 9 s shows the 10-second time-out, not a quicker failure, ended the attempts, allowing
  // a second of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string url = srv.url() + cases[i].path;
    EXPECT_EQ(outcomes[i], "transport error to " + url + ": " + cases[i].error + " for url (" + url + ")")
        << cases[i].method;
  }
  EXPECT_EQ(srv.request_count(), cases.size());  // nothing was sent twice
}

// A peer whose answer is not HTTP at all fails like one that never answered: the request was
// sent, so this is no "builder error". A GET is retried as after any failure without a response.
TEST_F(ClientTest, AnswersThatAreNotHttpAreSendingErrors) {
  // Four answers that are not valid HTTP responses; each is written to the socket raw.
  const std::string garbage_cases[] = {
      "garbage garbage\r\n\r\n",
      "HTTP/9.9 200 OK\r\nContent-Length: 2\r\n\r\nok",
      "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nok",
      "\x16\x03\x01\x02\x05hello",
  };
  auto client = make_client();
  for (std::size_t i = 0; i < std::size(garbage_cases); ++i) {
    SCOPED_TRACE(i);
    const std::string path = "/api/garbage/" + std::to_string(i);
    const std::string url = srv.url() + path;
    Response raw;
    raw.raw = garbage_cases[i];
    for (const char* method : {"GET", "POST", "DELETE"}) srv.on(method, path, raw);
    const std::string want = "transport error to " + url + ": error sending request for url (" + url + ")";
    srv.clear_requests();
    auto g = run(client->get_with_retry(url, "*/*"));
    EXPECT_EQ(error_text(g), want);
    // The GET is retried three times in all, since no usable response came back.
    EXPECT_EQ(srv.request_count(), 3u);
    for (const std::string method : kSentOnce) {
      SCOPED_TRACE(method);
      srv.clear_requests();
      EXPECT_EQ(run(send_once_as(client, method, path)), want);
      // The same answer ends each sent-once form after exactly one request.
      EXPECT_EQ(srv.request_count(), 1u);
    }
  }
}

// A redirect is "error following redirect" only when its target is refused; a target that
// answers garbage is a sending error like any other.
TEST_F(ClientTest, RedirectTargetsThatAreRefusedOrAnswerGarbage) {
  FakeServer other;
  Response raw;
  raw.raw = "garbage garbage\r\n\r\n";
  other.on("GET", "/junk", raw);
  // A redirect to a non-HTTP scheme is refused and reported as error following redirect.
  srv.on("GET", "/api/to-ftp", Response::redirect(302, "ftp://127.0.0.1/f"));
  // A redirect to a reachable server that answers garbage reports the sending error instead.
  srv.on("GET", "/api/to-junk", Response::redirect(302, other.url() + "/junk"));
  auto client = make_client();
  const std::pair<std::string, std::string> cases[] = {
      {"/api/to-ftp", "error following redirect"},
      {"/api/to-junk", "error sending request"},
  };
  for (const auto& [path, error] : cases) {
    const std::string url = srv.url() + path;
    auto r = run(client->get_with_retry(url, "*/*"));
    EXPECT_EQ(error_text(r), "transport error to " + url + ": " + error + " for url (" + url + ")");
  }
  // The junk redirect was followed on each of the three GET attempts, so the second server
  // received three requests.
  EXPECT_EQ(other.request_count(), 3u);
}

// The content type is kept only when every byte is visible ASCII or a tab. Non-ASCII bytes or a
// DEL drop it to nullopt, the first of two headers wins, and a missing header gives nullopt.
TEST_F(ClientTest, ContentTypeIsKeptOnlyWhenItIsVisibleAscii) {
  struct Case {
    vtr::test::Headers headers;
    std::optional<std::string> kept;
  } cases[] = {
      {{{"Content-Type", "text/plain; charset=utf-8"}}, "text/plain; charset=utf-8"},
      {{{"Content-Type", "text/plain;\tcharset=utf-8"}}, "text/plain;\tcharset=utf-8"},
      {{{"Content-Type", "text/plain; name=\xC3\xA9"}}, std::nullopt},
      {{{"Content-Type", "text/plain\x7F"}}, std::nullopt},
      {{{"Content-Type", "a/first"}, {"Content-Type", "b/second"}}, "a/first"},
      {{}, std::nullopt},
  };
  auto client = make_client();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const std::string path = "/api/ct/" + std::to_string(i);
    // The headers passed here replace any content type the text and json helpers would set.
    srv.on("GET", path, Response{200, "x", cases[i].headers});
    auto r = run(client->get_with_retry(srv.url() + path, "*/*"));
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->content_type, cases[i].kept);
  }
}

// An invalid byte in an error body is replaced rather than failing the call, and the Http variant
// keeps the status next to the converted text.
TEST_F(ClientTest, ErrorBodiesAreDecodedLossily) {
  srv.on("GET", "/api/x", Response{400, "bad \xFF byte"});
  auto client = make_client();
  auto r = run(client->get_with_retry(srv.url() + "/api/x", "*/*"));
  ASSERT_FALSE(r);
  // get_if gives a pointer to the Http alternative, or null when the error holds another kind.
  const auto* http = r.error().get_if<ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 400);
  EXPECT_EQ(http->body, "bad \xEF\xBF\xBD byte");
}

TEST_F(ClientTest, StatusIsJudgedFromTheFinalResponseOfARedirectChain) {
  // A relative Location is resolved against the original request, and the status, body and content
  // type all come from the final response.
  srv.on("GET", "/api/old", Response::redirect(302, "/api/new"));
  srv.on("GET", "/api/new", Response{200, "new", {{"Content-Type", "text/plain"}}});
  auto client = make_client();
  auto r = run(client->get_with_retry(srv.url() + "/api/old", "*/*"));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->body, "new");
  EXPECT_EQ(r->content_type, "text/plain");
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The redirect stays on the same origin, so the followed request still carries the token.
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok");  // same origin: still authorized
}

TEST_F(ClientTest, EndlessRedirectsAreATransportError) {
  // A redirect to itself is followed until the 10-redirect limit ends the attempt with a transport
  // error, and the whole chain is then retried like other failures.
  srv.on("GET", "/api/loop", Response::redirect(302, "/api/loop"));
  auto client = make_client();
  const std::string url = srv.url() + "/api/loop";
  auto r = run(client->get_with_retry(url, "*/*"));
  EXPECT_EQ(error_text(r), "transport error to " + url + ": error following redirect for url (" + url + ")");
  EXPECT_EQ(srv.request_count(), 3u * 11u);  // three attempts of the first request and 10 redirects
}

// POST and DELETE are sent once even when the answer is a 502 or 503.
TEST_F(ClientTest, PostAndDeleteAreSentOnce) {
  srv.on("POST", "/api/p", Response::text(502, "gateway"));
  srv.on("DELETE", "/api/d", Response::text(503, "later"));
  auto client = make_client();
  auto p = run(client->post_body("/api/p", "text/plain", "hello"));
  EXPECT_EQ(error_text(p), "HTTP 502 from " + srv.url() + "/api/p: gateway");
  auto d = run(client->delete_resource("/api/d"));
  EXPECT_EQ(error_text(d), "HTTP 503 from " + srv.url() + "/api/d: later");
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[1].method, "DELETE");
}

// The multipart body arrives byte for byte with no Expect header. Accept defaults to
// application/json, and the headers go out as Authorization, Accept, then Content-Type.
TEST_F(ClientTest, PostSendsItsBodyWithHeadersInOrder) {
  srv.on("POST", "/api/upload", Response::json(201, R"([{"id":"a"}])"));
  auto client = make_client();
  const std::string body = "--b\r\ncontent\r\n--b--\r\n";
  auto r = run(client->post_body("/api/upload", "multipart/form-data; boundary=b", body));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"([{"id":"a"}])");
  const auto req = srv.requests().at(0);
  EXPECT_EQ(req.body, body);
  EXPECT_EQ(req.header("Content-Type"), "multipart/form-data; boundary=b");
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_FALSE(req.has_header("Expect"));
  EXPECT_LT(header_index(req, "Authorization"), header_index(req, "Accept"));
  EXPECT_LT(header_index(req, "Accept"), header_index(req, "Content-Type"));
}

TEST_F(ClientTest, DeleteWithNoContentSucceeds) {
  // A 204 with an empty body is a success, and DELETE also asks for application/json.
  srv.on("DELETE", "/api/issues/X-1", Response{204, ""});
  auto client = make_client();
  auto r = run(client->delete_resource("/api/issues/X-1"));
  EXPECT_TRUE(r) << error_text(r);
  EXPECT_EQ(srv.requests().at(0).header("Accept"), "application/json");
}

// A token that would break the header line is refused before anything is sent.
TEST_F(ClientTest, TokenWithControlBytesIsRefusedBeforeSending) {
  srv.on("GET", "/api/x", Response::text(200, "ok"));
  srv.on("POST", "/api/x", Response::text(200, "ok"));
  // The NUL token is built with an explicit length of 3, because a plain literal would stop at the
  // NUL and lose the b.
  for (const std::string& token : {std::string("a\r\nX-Injected: 1"), std::string("a\0b", 3), std::string("a\x7F")}) {
    auto client = make_client(token);
    const std::string url = srv.url() + "/api/x";
    auto p = run(client->post_body("/api/x", "text/plain", "x"));
    // The error names the URL the request would have gone to, though nothing was sent.
    EXPECT_EQ(error_text(p), "transport error to " + url + ": builder error");
    auto d = run(client->delete_resource("/api/x"));
    EXPECT_EQ(error_text(d), "transport error to " + url + ": builder error");
  }
  auto client = make_client("a\nb");
  auto g = run(client->get_with_retry(srv.url() + "/api/x", "*/*"));
  EXPECT_EQ(error_text(g), "transport error to " + srv.url() + "/api/x: builder error");
  // None of the refused tokens produced a request, for any method.
  EXPECT_EQ(srv.request_count(), 0u);
  // A TAB is allowed in a header value.
  auto tab = make_client("a\tb");
  auto ok = run(tab->get_with_retry(srv.url() + "/api/x", "*/*"));
  EXPECT_TRUE(ok) << error_text(ok);
}

TEST_F(ClientTest, BaseUrlThatIsNotAnAbsoluteHttpUrlFailsBeforeSending) {
  // An empty string, a host with no scheme, a non-HTTP scheme and a scheme with no host all fail
  // as builder errors; the URL in the text is base_url() joined with the path.
  for (const std::string base : {"", "tracker.example.com", "ftp://127.0.0.1", "http://"}) {
    SCOPED_TRACE(base);
    auto client = TrackerClient::create(base, "tok");
    auto r = run(client->delete_resource("/api/x"));
    EXPECT_EQ(error_text(r), "transport error to " + client->base_url() + "/api/x: builder error");
  }
}

// The token goes to the tracker's origin only: not to another origin named by an attachment URL,
// and not to another origin the tracker redirects to.
TEST_F(ClientTest, DownloadsFromAnotherOriginCarryNoToken) {
  FakeServer other;
  other.on("GET", "/files/1", Response{200, "data", {{"Content-Type", "application/octet-stream"}}});
  srv.on("GET", "/api/files/1", Response::redirect(302, other.url() + "/files/1"));
  srv.on("GET", "/api/files/2", Response{200, "mine"});
  auto client = make_client();

  // An absolute URL on another origin is fetched directly, and the result's url is the URL asked
  // for.
  auto direct = run(client->download_file(other.url() + "/files/1"));
  ASSERT_TRUE(direct) << error_text(direct);
  EXPECT_EQ(direct->url, other.url() + "/files/1");
  EXPECT_EQ(direct->response.body, "data");

  // A relative path is resolved against the base, and the result keeps the tracker URL that was
  // requested, not the origin it was redirected to.
  auto redirected = run(client->download_file("/api/files/1"));
  ASSERT_TRUE(redirected) << error_text(redirected);
  EXPECT_EQ(redirected->url, srv.url() + "/api/files/1");
  EXPECT_EQ(redirected->response.body, "data");

  auto same = run(client->download_file(srv.url() + "/api/files/2"));
  ASSERT_TRUE(same) << error_text(same);

  const auto theirs = other.requests();
  ASSERT_EQ(theirs.size(), 2u);
  for (const auto& r : theirs) {
    EXPECT_FALSE(r.has_header("Authorization"));
    EXPECT_EQ(r.header("Accept"), "*/*");
  }
  const auto ours = srv.requests();
  // Both requests to the tracker's own origin carried the token.
  ASSERT_EQ(ours.size(), 2u);
  for (const auto& r : ours) EXPECT_EQ(r.header("Authorization"), "Bearer tok");
}

TEST_F(ClientTest, DownloadResolvesRelativeUrlsUnderTheBasePath) {
  srv.on("GET", "/ctx/api/files/7", Response{200, "seven"});
  auto client = TrackerClient::create(srv.url() + "/ctx/", "tok");
  // A path that already has the /ctx prefix, one that lacks it and one that is relative all
  // resolve to the same file under the base path.
  for (const std::string url : {"/ctx/api/files/7", "/api/files/7", "api/files/7"}) {
    SCOPED_TRACE(url);
    auto r = run(client->download_file(url));
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->url, srv.url() + "/ctx/api/files/7");
    EXPECT_EQ(r->response.body, "seven");
  }
}

TEST(ResolveAttachmentUrl, Cases) {
  struct Case {
    // The prefix rule works on whole segments: /ctx matches the base path but /ctxa does not and
    // is nested under it. An empty URL gives the base plus a slash, and only a lowercase http or
    // https scheme counts as absolute. The host is lowercased and a default port dropped, while a
    // base that is not a URL, or is empty, is simply joined as text.
    std::string base, url, want;
  } cases[] = {
      {"https://yt.example.com/ctx", "/ctx/api/files/7?sign=x", "https://yt.example.com/ctx/api/files/7?sign=x"},
      {"https://yt.example.com/ctx", "/api/files/7", "https://yt.example.com/ctx/api/files/7"},
      {"https://yt.example.com/ctx", "api/files/7", "https://yt.example.com/ctx/api/files/7"},
      {"https://yt.example.com/ctx", "/ctx", "https://yt.example.com/ctx"},
      {"https://yt.example.com/ctx", "/ctxa/f", "https://yt.example.com/ctx/ctxa/f"},
      {"https://yt.example.com/ctx", "", "https://yt.example.com/ctx/"},
      {"https://yt.example.com/ctx", "https://cdn.example.net/f?s=1", "https://cdn.example.net/f?s=1"},
      {"https://yt.example.com/ctx", "HTTPS://cdn.example.net/f", "https://yt.example.com/ctx/HTTPS://cdn.example.net/f"},
      {"https://yt.example.com:8443", "/api/files/7", "https://yt.example.com:8443/api/files/7"},
      {"https://YT.Example.com:443/", "/api/files/7", "https://yt.example.com/api/files/7"},
      {"http://127.0.0.1:80/a/b", "/c", "http://127.0.0.1/a/b/c"},
      {"not a url", "/api/files/7", "not a url/api/files/7"},
      {"", "f", "/f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sablewick::client::resolve_attachment_url(c.base, c.url), c.want) << c.base << " + " << c.url;
  }
}

// Bodies far larger than one socket read, both ways, arrive whole.
TEST_F(ClientTest, LargeBodiesArriveWhole) {
  // Three MiB, filled with a repeating a to z pattern, so misplaced or repeated chunks would not
  // compare equal.
  std::string big(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  srv.on("GET", "/api/big", Response{200, big});
  // The echo handler answers with the byte count it received, so the upload is checked without
  // sending 3 MiB back.
  srv.on("POST", "/api/echo", vtr::test::Handler([](const vtr::test::Request& r) {
           return Response{200, std::to_string(r.body.size())};
         }));
  auto client = make_client();
  auto r = run(client->get_with_retry(srv.url() + "/api/big", "*/*"));
  ASSERT_TRUE(r) << error_text(r);
  // Compared inside EXPECT_TRUE so a failure does not print both 3 MiB strings.
  EXPECT_TRUE(r->body == big);
  auto p = run(client->post_body("/api/echo", "application/octet-stream", big));
  ASSERT_TRUE(p) << error_text(p);
  EXPECT_EQ(p->body, std::to_string(big.size()));
}

TEST_F(ClientTest, ConnectionsAreReused) {
  srv.on("GET", "/api/x", Response::text(200, "ok"));
  auto client = make_client();
  for (int i = 0; i < 5; ++i) {
    auto r = run(client->get_with_retry(srv.url() + "/api/x", "*/*"));
    ASSERT_TRUE(r) << error_text(r);
  }
  // Five sequential GETs on one client share a single connection.
  EXPECT_EQ(srv.connection_count(), 1u);
}

// Clients made on shared pools (one per call, each with its user's token) reuse one another's
// connections, and each request still carries its own client's token.
TEST_F(ClientTest, ClientsOnSharedPoolsReuseConnectionsWithTheirOwnTokens) {
  srv.on("GET", "/api/x", Response::text(200, "ok"));
  // The pools are created once and passed to every client, which is what lets the three clients
  // share connections.
  auto pools = sablewick::client::make_connection_pools();
  for (const char* token : {"alice", "bob", "alice"}) {
    auto client = TrackerClient::create(srv.url(), token, pools);
    auto r = run(client->get_with_retry(srv.url() + "/api/x", "*/*"));
    ASSERT_TRUE(r) << error_text(r);
  }
  // Three clients with different tokens used one connection between them, yet each request carried
  // its own client's token.
  EXPECT_EQ(srv.connection_count(), 1u);
  const auto requests = srv.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer alice");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer bob");
  EXPECT_EQ(requests[2].header("authorization"), "Bearer alice");
}

// Each io_context that calls the client gets a connection pool of its own, reused from then on,
// and a transfer completes on the context that waits for it.
TEST_F(ClientTest, EachCallingContextKeepsItsOwnConnections) {
  srv.on("GET", "/api/x", Response::text(200, "ok"));
  vtr::test::AsyncRunner other(1);
  auto client = make_client();
  for (int i = 0; i < 3; ++i) {
    auto a = run(client->get_with_retry(srv.url() + "/api/x", "*/*"));
    ASSERT_TRUE(a) << error_text(a);
    auto b = other.run(client->get_with_retry(srv.url() + "/api/x", "*/*"));
    ASSERT_TRUE(b) << error_text(b);
  }
  EXPECT_EQ(srv.request_count(), 6u);
  // Six requests over three rounds used two connections, one per calling io_context.
  EXPECT_EQ(srv.connection_count(), 2u);
}

// Many requests on one client are in flight at once, not queued behind each other: every request
// reaches the server before the first answer is sent.
TEST_F(ClientTest, ConcurrentRequestsProceedInParallel) {
  // Fifty requests with a 500 ms answer delay; if they were queued, the arrivals would be spread
  // over many delays.
  constexpr int kRequests = 50;
  constexpr auto kDelay = 500ms;
  Response slow = Response::text(200, "ok");
  slow.delay = kDelay;
  srv.on("GET", "/api/slow", slow);
  auto client = make_client();
  std::atomic<int> ok{0}, finished{0};
  auto all = [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < kRequests; ++i) {
      asio::co_spawn(
          ex,
          [&]() -> asio::awaitable<void> {
            auto r = co_await client->get_with_retry(srv.url() + "/api/slow", "*/*");
            if (r) ++ok;
            ++finished;
          },
          asio::detached);
    }
    // Polls every 10 ms until all the detached requests have finished.
    while (finished < kRequests) {
      asio::steady_timer tick(ex, 10ms);
      co_await tick.async_wait(asio::use_awaitable);
    }
  };
  run(all());
  EXPECT_EQ(ok.load(), kRequests);
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), static_cast<std::size_t>(kRequests));
  auto [first, last] = std::minmax_element(reqs.begin(), reqs.end(), [](const auto& a, const auto& b) {
    return a.received < b.received;
  });
  // All arrivals fall within less than one answer delay, so no request waited for an earlier
  // answer.
  EXPECT_LT(last->received - first->received, kDelay);
}

// Cancelling the caller abandons the transfer; the client stays usable.
TEST_F(ClientTest, CancelledRequestIsAbandoned) {
  using namespace asio::experimental::awaitable_operators;
  Response slow = Response::text(200, "late");
  slow.delay = 5s;
  srv.on("GET", "/api/slow", slow);
  srv.on("GET", "/api/fast", Response::text(200, "fast"));
  auto client = make_client();
  const auto start = std::chrono::steady_clock::now();
  auto raced = run([&]() -> asio::awaitable<std::size_t> {
    // The timer fires after 100 ms, well before the 5 s answer.
    asio::steady_timer t(co_await asio::this_coro::executor, 100ms);
    auto request = [&]() -> asio::awaitable<void> {
      (void)co_await client->get_with_retry(srv.url() + "/api/slow", "*/*");
    };
    // The || operator completes with whichever side finishes first and cancels the other; index 1
    // means the timer won.
    auto r = co_await (request() || t.async_wait(asio::use_awaitable));
    co_return r.index();
  }());
  EXPECT_EQ(raced, 1u);
  // Under 4 s shows the cancelled request did not wait for its 5 s answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  // After the abandoned transfer, the same client still completes a new request.
  auto r = run(client->get_with_retry(srv.url() + "/api/fast", "*/*"));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->body, "fast");
}

// Dropping every handle, and then the io_context, while transfers are in flight is safe.
TEST_F(ClientTest, ShutdownWithTransfersInFlight) {
  Response slow = Response::text(200, "late");
  slow.delay = 5s;
  srv.on("GET", "/api/slow", slow);
  {
    vtr::test::AsyncRunner local;
    auto client = TrackerClient::create(srv.url(), "tok");
    for (int i = 0; i < 5; ++i) {
      // Each coroutine captures the client by shared_ptr, so the requests keep it alive after the
      // test's own handle is reset.
      asio::co_spawn(
          local.context(),
          [client, url = srv.url()]() -> asio::awaitable<void> {
            (void)co_await client->get_with_retry(url + "/api/slow", "*/*");
          },
          asio::detached);
    }
    // Only the test's handle is released here; the five coroutines still hold theirs.
    client.reset();
    // Run until all five requests are at the server (the first one also loads libcurl), then
    // tear everything down while their answers are still seconds away.
    const auto give_up = std::chrono::steady_clock::now() + 4s;
    // Runs the context in 20 ms slices until all five requests reach the server, giving up after 4
    // s.
    while (srv.request_count() < 5u && std::chrono::steady_clock::now() < give_up)
      local.context().run_for(20ms);
  }
  // All five requests arrived, and leaving the scope destroyed the runner with their answers still
  // pending.
  EXPECT_EQ(srv.request_count(), 5u);
}

}  // namespace

// Typed JSON reads and writes through the client.
namespace {

using sablewick::api::Issue;
using sablewick::json::Value;

// get_json takes a path rather than a full URL, and the whole body must parse. Trailing whitespace
// is allowed, while any other trailing text or an empty body fails with the reader's position.
TEST_F(ClientTest, GetJsonDecodesTheWholeBody) {
  struct Case {
    std::string body;
    std::string outcome;  // "<success>" or the error text after "decode response from U: "
  } cases[] = {
      {"[] \r\n\t", "<success>"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  auto client = make_client();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].body);
    const std::string path = "/api/list/" + std::to_string(i);
    srv.on("GET", path, Response::json(200, cases[i].body));
    auto r = run(client->get_json<std::vector<Value>>(path));
    const std::string want = cases[i].outcome == "<success>"
                                 ? cases[i].outcome
                                 : "decode response from " + srv.url() + path + ": " + cases[i].outcome;
    EXPECT_EQ(error_text(r), want);
    if (r) {
      EXPECT_TRUE(r->empty());
    }
  }
  // get_json asks for application/json.
  EXPECT_EQ(srv.requests().at(0).header("Accept"), "application/json");
}

TEST_F(ClientTest, GetJsonRefusesAnObjectWhereAListIsExpected) {
  srv.on("GET", "/api/x", Response::json(200, R"({"a":1})"));
  auto client = make_client();
  auto r = run(client->get_json<std::vector<Value>>("/api/x"));
  ASSERT_FALSE(r);
  // The failure is the Decode variant, not an HTTP or transport error.
  EXPECT_NE(r.error().get_if<ClientError::Decode>(), nullptr);
  EXPECT_TRUE(error_text(r).starts_with("decode response from " + srv.url() + "/api/x: invalid type"))
      << error_text(r);
}

TEST_F(ClientTest, GetJsonPassesRequestErrorsThrough) {
  srv.on("GET", "/api/issues/X-1", Response::json(404, R"({"error":"Not Found"})"));
  auto client = make_client();
  auto r = run(client->get_json<Issue>("/api/issues/X-1"));
  // A 404 passes through as the HTTP error with its body as text, though that body is JSON.
  EXPECT_EQ(error_text(r), "HTTP 404 from " + srv.url() + "/api/issues/X-1: {\"error\":\"Not Found\"}");
}

TEST_F(ClientTest, PostJsonForSendsCompactJsonOnceAndDecodesTheAnswer) {
  srv.on("POST", "/api/issues?fields=idReadable", Response::json(200, R"({"idReadable":"X-7","$type":"Issue"})"));
  srv.on("POST", "/api/bad", Response::json(200, R"({"summary":"no id"})"));
  auto client = make_client();
  boost::json::object body;
  body["summary"] = "Hello";
  body["project"] = boost::json::object{{"id", "0-1"}};
  auto r = run(client->post_json_for<Issue>("/api/issues?fields=idReadable", body));
  ASSERT_TRUE(r) << error_text(r);
  // The extra $type field in the answer is ignored when reading the Issue.
  EXPECT_EQ(r->idReadable, "X-7");
  const auto req = srv.requests().at(0);
  // The body is compact JSON with keys in insertion order, summary before project.
  EXPECT_EQ(req.body, R"({"summary":"Hello","project":{"id":"0-1"}})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Accept"), "application/json");

  // An answer missing idReadable fails as a decode error naming the URL.
  auto bad = run(client->post_json_for<Issue>("/api/bad", body));
  EXPECT_TRUE(error_text(bad).starts_with("decode response from " + srv.url() + "/api/bad: missing field `idReadable`"))
      << error_text(bad);
}

TEST_F(ClientTest, PostJsonDiscardsTheAnswerAndIsNotRetried) {
  srv.on("POST", "/api/commands", std::vector<Response>{Response::text(200, "not json at all"), Response::text(502, "down")});
  auto client = make_client();
  const boost::json::value body = boost::json::object{{"query", "State Fixed"}};
  auto ok = run(client->post_json("/api/commands", body));
  // post_json ignores the answer's body, so text that is not JSON still succeeds.
  EXPECT_TRUE(ok) << error_text(ok);
  auto failed = run(client->post_json("/api/commands", body));
  EXPECT_EQ(error_text(failed), "HTTP 502 from " + srv.url() + "/api/commands: down");
  // The 502 was not retried: two calls made exactly two requests.
  EXPECT_EQ(srv.request_count(), 2u);
}

}  // namespace
