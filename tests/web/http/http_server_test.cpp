// The HTTP server and its router over real loopback connections: the route table, CORS, the
// limits on heads, bodies and slow clients, streamed answers, faults and the graceful shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sablewick/log.hpp"
#include "support/captured_stderr.hpp"
#include "support/loopback_http.hpp"
#include "support/served_router.hpp"
#include "web/http/stream_keepalive.hpp"
#include "web/mod/service_routes.hpp"
#include "web/templates/pages.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace vantorel::web;
using namespace std::chrono_literals;
using vtr::test::RawClient;
using vtr::test::ServedRouter;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

std::string get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(extra) + "\r\n";
}

std::string post(std::string_view target, const std::string& body) {
  return "POST " + std::string(target) +
         " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The header fields of an answer in order, names lower-cased; the date left out.
std::vector<std::pair<std::string, std::string>> fields_of(const vtr::test::HttpAnswer& a) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : a) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "date") out.emplace_back(name, std::string(f.value()));
  }
  return out;
}

std::shared_ptr<const Router> service_router() {
  return build_router(std::make_shared<AppState>());
}

constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";

TEST(ServiceRoutes, HealthzAnswersOkWithCorsHeaders) {
  ServedRouter served(service_router());
  RawClient c(served.port());
  c.send(get("/healthz"));
  auto a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 200);
  EXPECT_EQ(a->body(), "ok");
  EXPECT_EQ(fields_of(*a), (std::vector<std::pair<std::string, std::string>>{
                               {"content-type", "text/plain; charset=utf-8"},
                               {"x-content-type-options", "nosniff"},
                               {"vary", kVary},
                               {"access-control-allow-origin", "*"},
                               {"content-length", "2"},
                           }));
}

// Every OPTIONS request is the CORS layer's own, whatever its path or authorization.
TEST(ServiceRoutes, OptionsOnAnyPathIsAnsweredByTheCorsLayer) {
  ServedRouter served(service_router());
  for (const char* target : {"/mcp", "/mcp/sub", "/healthz", "/nowhere", "/token", "*"}) {
    RawClient c(served.port());
    c.send("OPTIONS " + std::string(target) +
           " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer nothing\r\nOrigin: "
           "https://elsewhere.example\r\n"
           "Access-Control-Request-Method: POST\r\n\r\n");
    auto a = c.read_response();
    ASSERT_TRUE(a) << target;
    EXPECT_EQ(a->result_int(), 200) << target;
    EXPECT_EQ(a->body(), "") << target;
    EXPECT_EQ(fields_of(*a), (std::vector<std::pair<std::string, std::string>>{
                                 {"access-control-allow-origin", "*"},
                                 {"vary", kVary},
                                 {"access-control-allow-methods", "GET,POST,OPTIONS"},
                                 {"access-control-allow-headers", "authorization,content-type"},
                                 {"content-length", "0"},
                             }))
        << target;
  }
}

// A request without a Host it can trust is refused before any route or layer sees it: no 401 of
// the bearer guard, no answer of the CORS layer, not even /healthz.
TEST(ServiceRoutes, UntrustedHostIsRefusedBeforeAnyRoute) {
  ServedRouter served(service_router());
  const std::string cors = "Origin: https://elsewhere.example\r\nAccess-Control-Request-Method: POST\r\n";
  const std::pair<const char*, std::string> cases[] = {
      {"/mcp without Host", "POST /mcp HTTP/1.1\r\nAuthorization: Bearer nothing\r\nContent-Length: 0\r\n\r\n"},
      {"preflight without Host", "OPTIONS /mcp HTTP/1.1\r\n" + cors + "\r\n"},
      {"/healthz without Host", "GET /healthz HTTP/1.1\r\n\r\n"},
      {"/healthz with two", "GET /healthz HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n\r\n"},
      {"preflight with two", "OPTIONS /mcp HTTP/1.0\r\nHost: a\r\nHost: b\r\n" + cors + "\r\n"},
  };
  for (const auto& [name, request] : cases) {
    RawClient c(served.port());
    c.send(request);
    auto a = c.read_response();
    ASSERT_TRUE(a) << name;
    EXPECT_EQ(a->result_int(), 400) << name;
    EXPECT_EQ(a->body(), "Bad Request") << name;
    EXPECT_EQ(a->count(http::field::access_control_allow_origin), 0u) << name;
    EXPECT_EQ(a->count(http::field::www_authenticate), 0u) << name;
  }
}

TEST(ServiceRoutes, TableMountAnd404And405) {
  ServedRouter served(service_router());
  const std::string kNoForm = "Form requests must have `Content-Type: application/x-www-form-urlencoded`";
  struct Case {
    std::string request;
    unsigned status;
    std::string body;
    std::string allow;
  };
  const Case cases[] = {
      {get("/register"), 405, "", "POST"},
      {post("/register", "{}"), 415, "Expected request with `Content-Type: application/json`", ""},
      {get("/authorize?client_id=x"), 400, "Bad Request: missing redirect_uri", ""},
      {get("/oauth/hub/callback?code=c&state=s"), 400, "Bad Request: no browser session for Hub callback",
       ""},
      {post("/token", "grant_type=x"), 415, kNoForm, ""},
      // No Hub issuer configured here: the sign-in cannot start.
      {get("/login/start?return_to=/admin"), 500, render_message_page(500, "Internal Server Error")->body,
       ""},
      {get("/admin"), 403, render_message_page(403, "Forbidden: administrator access is required.")->body,
       ""},
      {post("/admin/allowlist/add", "entry=a"), 415, kNoForm, ""},
      {post("/admin/allowlist/remove", "entry=a"), 415, kNoForm, ""},
      {post("/admin/users/disable", "user_id=1"), 415, kNoForm, ""},
      {post("/admin/settings", "key=a"), 415, kNoForm, ""},
      // The mount: every method, the prefix, the prefix with "/", and below it, behind the bearer
      // guard.
      {post("/mcp", "{}"), 401, "Unauthorized", ""},
      {get("/mcp/"), 401, "Unauthorized", ""},
      {"DELETE /mcp/a/b HTTP/1.1\r\nHost: localhost\r\n\r\n", 401, "Unauthorized", ""},
      // Outside the table: exact paths only, and no other path that merely begins with "mcp".
      {get("/mcpx"), 404, "", ""},
      {get("/mcp-sessions", "Authorization: Bearer t\r\n"), 404, "", ""},
      {get("/healthz/"), 404, "", ""},
      {get("/"), 404, "", ""},
      {get("/health%7Az"), 404, "", ""},
      // A table path with another method.
      {get("/token"), 405, "", "POST"},
      {post("/healthz", ""), 405, "", "GET"},
      {"HEAD /login HTTP/1.1\r\nHost: localhost\r\n\r\n", 405, "", "GET"},
  };
  for (const Case& k : cases) {
    RawClient c(served.port());
    c.send(k.request);
    auto a = c.read_response();
    ASSERT_TRUE(a) << k.request;
    EXPECT_EQ(a->result_int(), k.status) << k.request;
    EXPECT_EQ(a->body(), k.body) << k.request;
    EXPECT_EQ((*a)[http::field::allow], k.allow) << k.request;
    EXPECT_EQ((*a)[http::field::access_control_allow_origin], "*") << k.request;
    EXPECT_EQ((*a)[http::field::vary], kVary) << k.request;
  }
}

TEST(ServiceRoutes, BodyLimitsPerRoute) {
  ServedRouter served(service_router());
  const std::string at_limit(kDefaultBodyLimit, 'a');
  const std::string over_limit(kDefaultBodyLimit + 1, 'a');
  struct Case {
    std::string request;
    unsigned status;
  };
  const Case cases[] = {
      {post("/register", at_limit), 415},
      {post("/register", over_limit), 413},
      // Chunked: refused as the chunks arrive.
      {"POST /token HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n8000\r\n" +
           std::string(0x8000, 'a') + "\r\n8001\r\n" + std::string(0x8001, 'a') + "\r\n0\r\n\r\n",
       413},
      // /mcp takes large bodies, but only from a caller its guard admits: without a token no body
      // is read, whatever its length (mcp_service_test has the limit for callers with a token).
      {post("/mcp", std::string(1 << 20, 'a')), 401},
      {"POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(kMcpBodyLimit + 1) +
           "\r\n\r\n",
       401},
  };
  for (const Case& k : cases) {
    RawClient c(served.port());
    c.try_send(k.request);
    auto a = c.read_response();
    ASSERT_TRUE(a) << k.request.substr(0, 80);
    EXPECT_EQ(a->result_int(), k.status) << k.request.substr(0, 80);
    if (k.status == 413) {
      EXPECT_EQ(a->body(), "Payload Too Large");
      EXPECT_EQ((*a)[http::field::connection], "close");
      EXPECT_EQ((*a)[http::field::access_control_allow_origin], "*");
    }
  }
  // The server goes on serving.
  RawClient c(served.port());
  c.send(get("/healthz"));
  auto a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 200);
}

// A client that asks before sending its body gets "100 Continue" when the route takes it, and
// the refusal at once when it does not.
TEST(ServiceRoutes, ExpectContinue) {
  ServedRouter served(service_router());
  {
    RawClient c(served.port());
    c.send("POST /register HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
    auto interim = c.read_until("\r\n\r\n");
    ASSERT_TRUE(interim);
    EXPECT_EQ(*interim, "HTTP/1.1 100 Continue\r\n\r\n");
    c.send("{}");
    auto a = c.read_response();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->result_int(), 415);
  }
  {
    RawClient c(served.port());
    c.send(
        "POST /register HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10000000\r\nExpect: "
        "100-continue\r\n\r\n");
    auto a = c.read_response();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->result_int(), 413);
  }
}

TEST(ServiceRoutes, HeaderLimitFitsLongCookiesOnly) {
  ServedRouter served(service_router());
  {
    RawClient c(served.port());
    // Read whole and handed to the admin guard, which finds no valid session in it.
    c.send(get("/admin", "Cookie: vtr_session=" + std::string(20000, 'c') + "\r\n"));
    auto a = c.read_response();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->result_int(), 403);
  }
  {
    RawClient c(served.port());
    c.try_send(get("/healthz", "Cookie: vtr_session=" + std::string(40000, 'c') + "\r\n"));
    auto a = c.read_response();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->result_int(), 431);
    EXPECT_TRUE(c.closed_within(2s));
  }
}

TEST(ServiceRoutes, KeepAliveAndPipelinedRequests) {
  ServedRouter served(service_router());
  RawClient c(served.port());
  c.send(get("/healthz") + get("/nowhere") + post("/register", "{}"));
  for (unsigned status : {200u, 404u, 415u}) {
    auto a = c.read_response();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->result_int(), status);
    EXPECT_TRUE(a->keep_alive());
  }
  c.send(get("/healthz", "Connection: close\r\n"));
  auto last = c.read_response();
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->keep_alive());
  EXPECT_TRUE(c.closed_within(2s));
}

// Clients that hold a connection without finishing anything are cut off.
TEST(HttpServer, SlowAndIdleClientsAreDisconnected) {
  ServerLimits limits;
  limits.head_timeout = 300ms;
  limits.idle_timeout = 300ms;
  limits.transfer_grace = 300ms;
  ServedRouter served(service_router(), limits);

  // A head trickling in a byte at a time, each well within the time-out.
  {
    RawClient c(served.port());
    const auto start = std::chrono::steady_clock::now();
    bool cut_off = false;
    for (const char ch :
         std::string("GET /healthz HTTP/1.1\r\nHost: localhost\r\nX-Slow: ") + std::string(100, 'x')) {
      if (!c.try_send(std::string(1, ch))) {
        cut_off = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
      if (std::chrono::steady_clock::now() - start > 3s) break;
    }
    EXPECT_TRUE(cut_off || c.closed_within(1s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  // A body that never completes.
  {
    RawClient c(served.port());
    c.send("POST /register HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n{");
    auto a = c.read_response();
    if (a) {
      EXPECT_EQ(a->result_int(), 400);
    }
    EXPECT_TRUE(c.closed_within(2s));
  }
  // A kept-alive connection with nothing more to ask.
  {
    RawClient c(served.port());
    c.send(get("/healthz"));
    ASSERT_TRUE(c.read_response());
    EXPECT_TRUE(c.closed_within(2s));
  }
  // A connection that never sends anything.
  {
    RawClient c(served.port());
    EXPECT_TRUE(c.closed_within(2s));
  }
}

// Routes for the rate rule: an upload that answers the length of its body, answers larger than
// every socket buffer on the way (whole, and streamed in pieces), a stream that writes little
// for long, and a request that takes long.
constexpr std::size_t kBigAnswer = 32 << 20;

struct TransferRoutes {
  std::shared_ptr<Router> router = std::make_shared<Router>();
  // Set once a write of the big stream has failed: the server gave up the answer.
  std::shared_ptr<std::promise<void>> stream_cut = std::make_shared<std::promise<void>>();

  TransferRoutes() {
    RouteOptions upload;
    upload.body_limit = 8 << 20;
    router->add(
        http::verb::post, "/upload",
        [](Request& r) -> asio::awaitable<Response> {
          co_return text_response(http::status::ok, std::to_string(r.body().size()));
        },
        upload);
    router->add(http::verb::get, "/big", [](Request&) -> asio::awaitable<Response> {
      co_return text_response(http::status::ok, std::string(kBigAnswer, 'x'));
    });
    router->add(http::verb::get, "/big-stream", [cut = stream_cut](Request&) -> asio::awaitable<Response> {
      co_return streamed_response(http::status::ok, "text/event-stream",
                                  [cut](BodyWriter& out) -> asio::awaitable<void> {
                                    const std::string piece(1 << 20, 'x');
                                    for (std::size_t sent = 0; sent < kBigAnswer; sent += piece.size()) {
                                      if (!co_await out.write(piece)) {
                                        cut->set_value();
                                        co_return;
                                      }
                                    }
                                  });
    });
    router->add(http::verb::get, "/quiet-stream", [](Request&) -> asio::awaitable<Response> {
      co_return streamed_response(http::status::ok, "text/event-stream",
                                  [](BodyWriter& out) -> asio::awaitable<void> {
                                    for (int i = 0; i < 40; ++i) {
                                      if (!co_await out.write(": keep-alive\n\n")) co_return;
                                      co_await sleep_for(50ms);
                                    }
                                    co_await out.write("data: end\n\n");
                                  });
    });
    router->add(http::verb::get, "/long", [](Request&) -> asio::awaitable<Response> {
      co_await sleep_for(15s);
      co_return text_response(http::status::ok, "done");
    });
  }
};

// Limits with a grace short enough for a test, and the given window.
ServerLimits short_grace(std::chrono::milliseconds window, std::chrono::milliseconds grace = 300ms) {
  ServerLimits limits;
  limits.transfer_grace = grace;
  limits.transfer_window = window;
  return limits;
}

std::string upload_head(std::string_view framing) {
  return "POST /upload HTTP/1.1\r\nHost: localhost\r\n" + std::string(framing) + "\r\n\r\n";
}

// Bytes until the server closes the connection (or nothing comes for the client's read time-out).
std::size_t bytes_until_closed(RawClient& c) {
  std::size_t total = 0;
  while (auto more = c.read_raw()) total += more->size();
  return total;
}

// After the grace a body is held to the rate: one that stops, or never starts, or only trickles,
// is cut off a window later, whatever length it declared.
TEST(TransferRate, SlowBodiesAreCutOffSoonAfterTheGrace) {
  TransferRoutes routes;
  ServedRouter served(routes.router, short_grace(500ms));
  struct Case {
    const char* name;
    std::string head;
    bool trickle;
  };
  const Case cases[] = {
      {"declared length, nothing sent", upload_head("Content-Length: 4000000"), false},
      {"chunked, nothing sent", upload_head("Transfer-Encoding: chunked"), false},
      {"chunked, one chunk then nothing", upload_head("Transfer-Encoding: chunked") + "4\r\nabcd\r\n", false},
      {"declared length, a trickle", upload_head("Content-Length: 4000000"), true},
  };
  for (const Case& k : cases) {
    RawClient c(served.port());
    c.send(k.head);
    if (k.trickle) {
      // About 1 KiB/s, until the server has had enough (or for long).
      const auto until = std::chrono::steady_clock::now() + 15s;
      while (std::chrono::steady_clock::now() < until && c.try_send(std::string(50, 'a')))
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(c.closed_within(10s)) << k.name;
  }
  // The server goes on serving.
  RawClient c(served.port());
  c.send(upload_head("Content-Length: 2") + "ok");
  auto a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body(), "2");
}

// A body that goes at a good rate survives pauses shorter than the window, during the grace and
// after it.
TEST(TransferRate, BodyThatPausesBrieflyGoesOn) {
  TransferRoutes routes;
  ServedRouter served(routes.router, short_grace(3s));
  constexpr std::size_t kPiece = 64 * 1024;
  RawClient c(served.port());
  c.send(upload_head("Content-Length: " + std::to_string(16 * kPiece)));
  c.send(std::string(2 * kPiece, 'a'));
  std::this_thread::sleep_for(600ms);  // across the end of the grace
  c.send(std::string(6 * kPiece, 'a'));
  std::this_thread::sleep_for(1s);  // after the grace: a third of the window
  for (int i = 0; i < 8; ++i) c.send(std::string(kPiece, 'a'));
  auto a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 200);
  EXPECT_EQ(a->body(), std::to_string(16 * kPiece));
}

// A pause during the grace is not held against a body, even one longer than the window: the
// allowance after the grace is whole whatever came before.
TEST(TransferRate, PauseWithinTheGraceIsNotHeldAgainstTheBody) {
  TransferRoutes routes;
  ServedRouter served(routes.router, short_grace(500ms, 5s));
  RawClient c(served.port());
  c.send(upload_head("Content-Length: 8") + "abcd");
  std::this_thread::sleep_for(2s);  // four windows, well inside the grace
  c.try_send("efgh");
  auto a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 200);
  EXPECT_EQ(a->body(), "8");
}

// What a burst buys after the grace is at most a window: a body that sends a lot at once and then
// nothing is cut off about a window after the burst, not after the time the burst would pay for
// at the rate (a minute here).
TEST(TransferRate, BurstAfterTheGraceBuysAtMostAWindow) {
  TransferRoutes routes;
  ServedRouter served(routes.router, short_grace(2s));
  RawClient c(served.port());
  c.send(upload_head("Content-Length: 8000000"));
  std::this_thread::sleep_for(600ms);  // past the grace, well before the first window ends
  c.send(std::string(2 << 20, 'b'));
  EXPECT_TRUE(c.closed_within(15s));
}

// An answer the client does not read is given up a window after the grace, whole or streamed;
// a stream that only writes a little now and then is not held to the rate for being quiet.
TEST(TransferRate, UnreadAnswersAreGivenUpButQuietStreamsStay) {
  TransferRoutes routes;
  ServedRouter served(routes.router, short_grace(500ms));

  RawClient whole(served.port(), 2s);
  whole.send(get("/big"));
  RawClient streamed(served.port(), 2s);
  streamed.send(get("/big-stream"));
  RawClient quiet(served.port());
  quiet.send(get("/quiet-stream"));

  // The stream's producer learns that its write failed: what it holds is released.
  EXPECT_EQ(routes.stream_cut->get_future().wait_for(15s), std::future_status::ready);
  // Long enough for the server to have given up the whole answer too.
  std::this_thread::sleep_for(3s);
  const std::size_t whole_read = bytes_until_closed(whole);
  EXPECT_GT(whole_read, 0u);
  EXPECT_LT(whole_read, kBigAnswer);
  EXPECT_LT(bytes_until_closed(streamed), kBigAnswer);

  // The quiet stream wrote for longer than grace and window together, and was read only now.
  auto rest = quiet.read_until("data: end\n\n");
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->starts_with("HTTP/1.1 200 OK\r\n")) << rest->substr(0, 200);
}

// The graceful shutdown waits for requests in flight only so long: then the connections still
// open are closed (a stalled upload, an unread answer, a request that takes longer) and serve()
// returns.
TEST(HttpServer, DrainEndsAtItsBound) {
  ServerLimits limits;
  limits.drain_timeout = 500ms;
  TransferRoutes routes;
  ServedRouter served(routes.router, limits);
  RawClient upload(served.port());
  upload.send(upload_head("Content-Length: 4000000"));
  RawClient unread(served.port());
  unread.send(get("/big"));
  RawClient in_flight(served.port());
  in_flight.send(get("/long"));
  std::this_thread::sleep_for(300ms);  // all three have been taken up

  served.stop();
  ASSERT_TRUE(served.wait_ended(10s));
  EXPECT_TRUE(served.outcome());
  EXPECT_TRUE(upload.closed_within(5s));
  EXPECT_TRUE(unread.closed_within(5s));
  EXPECT_TRUE(in_flight.closed_within(5s));
}

// A router of test routes around the real layers.
std::shared_ptr<Router> test_router() {
  auto router = std::make_shared<Router>();
  router->add(http::verb::get, "/fault", [](Request&) -> asio::awaitable<Response> {
    throw std::runtime_error("broken handler");
    co_return empty_response(http::status::ok);
  });
  router->add(http::verb::get, "/slow", [](Request&) -> asio::awaitable<Response> {
    co_await sleep_for(400ms);
    co_return text_response(http::status::ok, "done");
  });
  router->add(http::verb::get, "/healthz",
              [](Request&) -> asio::awaitable<Response> { co_return healthz(); });
  return router;
}

TEST(HttpServer, FaultInOneRequestIsAnswered500AndClosesOnlyItsConnection) {
  ServedRouter served(test_router());
  RawClient other(served.port());
  other.send(get("/healthz"));
  ASSERT_TRUE(other.read_response());

  RawClient c(served.port());
  c.send(get("/fault"));
  auto a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 500);
  EXPECT_EQ(a->body(), "Internal Server Error");
  EXPECT_EQ((*a)[http::field::connection], "close");
  EXPECT_TRUE(c.closed_within(2s));

  // The other connection, kept alive, still serves.
  other.send(get("/healthz"));
  auto b = other.read_response();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->result_int(), 200);
}

TEST(HttpServer, GracefulShutdownAnswersRequestsInFlight) {
  ServedRouter served(test_router());
  RawClient idle(served.port());
  idle.send(get("/healthz"));
  ASSERT_TRUE(idle.read_response());

  RawClient busy(served.port());
  busy.send(get("/slow"));
  std::this_thread::sleep_for(100ms);
  served.stop();

  EXPECT_TRUE(idle.closed_within(1s));  // ended without waiting for the request in flight
  auto a = busy.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 200);
  EXPECT_EQ(a->body(), "done");
  EXPECT_EQ((*a)[http::field::connection], "close");
  ASSERT_TRUE(served.wait_ended());
  EXPECT_TRUE(served.outcome());
  EXPECT_TRUE(vtr::test::connection_refused(served.port()));
}

// A streamed answer: pieces go out as they are written, framed in chunks, and the connection
// serves the next request afterwards.
TEST(HttpServer, StreamedAnswerWithKeepAlivePieces) {
  auto router = std::make_shared<Router>();
  router->add(http::verb::get, "/events", [](Request&) -> asio::awaitable<Response> {
    co_return streamed_response(
        http::status::ok, "text/event-stream", [](BodyWriter& out) -> asio::awaitable<void> {
          co_await out.write("retry: 3000\n\n");
          auto work = []() -> asio::awaitable<int> {
            co_await sleep_for(250ms);
            co_return 42;
          };
          auto result = co_await keep_alive_while(out, work(), 60ms, ": keep-alive\n\n");
          const std::string event = "data: " + std::to_string(result.value_or(-1)) + "\n\n";
          co_await out.write(event);
        });
  });
  router->add(http::verb::get, "/healthz",
              [](Request&) -> asio::awaitable<Response> { co_return healthz(); });
  ServedRouter served(router);

  RawClient c(served.port());
  c.send(get("/events"));
  auto a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 200);
  EXPECT_EQ((*a)[http::field::transfer_encoding], "chunked");
  EXPECT_EQ((*a)[http::field::content_type], "text/event-stream");
  const std::string& body = a->body();
  EXPECT_TRUE(body.starts_with("retry: 3000\n\n: keep-alive\n\n: keep-alive\n\n")) << body;
  EXPECT_TRUE(body.ends_with(": keep-alive\n\ndata: 42\n\n")) << body;
  c.send(get("/healthz"));
  auto b = c.read_response();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->result_int(), 200);
}

// The producer of a stream learns that its client went away, and a standing stream learns that
// the server drains.
TEST(HttpServer, StreamsSeeTheClientLeaveAndTheServerDrain) {
  auto gone = std::make_shared<std::promise<void>>();
  auto router = std::make_shared<Router>();
  router->add(http::verb::get, "/until-gone", [gone](Request&) -> asio::awaitable<Response> {
    co_return streamed_response(http::status::ok, "text/event-stream",
                                [gone](BodyWriter& out) -> asio::awaitable<void> {
                                  co_await out.write(": open\n\n");
                                  co_await out.until_client_gone();
                                  gone->set_value();
                                });
  });
  router->add(http::verb::get, "/standing", [](Request&) -> asio::awaitable<Response> {
    co_return streamed_response(http::status::ok, "text/event-stream",
                                [](BodyWriter& out) -> asio::awaitable<void> {
                                  co_await out.write(": open\n\n");
                                  co_await out.until_draining();
                                  co_await out.write("event: bye\n\n");
                                });
  });
  ServedRouter served(router);

  RawClient leaving(served.port());
  leaving.send(get("/until-gone"));
  ASSERT_TRUE(leaving.read_until(": open"));
  leaving.close();
  EXPECT_EQ(gone->get_future().wait_for(5s), std::future_status::ready);

  RawClient standing(served.port());
  standing.send(get("/standing"));
  ASSERT_TRUE(standing.read_until(": open"));
  served.stop();
  auto rest = standing.read_until("0\r\n\r\n");
  ASSERT_TRUE(rest);
  EXPECT_NE(rest->find("event: bye"), std::string::npos);
  EXPECT_TRUE(standing.closed_within(2s));
  ASSERT_TRUE(served.wait_ended());
  EXPECT_TRUE(served.outcome());
}

// A router that echoes the bodies it takes (up to 1 MiB), beside /healthz.
std::shared_ptr<Router> echo_router() {
  auto router = std::make_shared<Router>();
  router->add(
      http::verb::post, "/echo",
      [](Request& r) -> asio::awaitable<Response> { co_return text_response(http::status::ok, r.body()); },
      RouteOptions{.body_limit = 1024 * 1024});
  router->add(http::verb::get, "/healthz",
              [](Request&) -> asio::awaitable<Response> { co_return healthz(); });
  return router;
}

// A request whose framing or Host the server cannot trust is answered 400 and its connection
// closed: its body is never read as the next request. Each body here holds a whole request, which
// a server that reads the body as empty would answer too.
TEST(HttpServer, UntrustedFramingOrHostIsRefusedAndClosed) {
  ServedRouter served(echo_router());
  const std::string smuggled = "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const std::string chunked_smuggled = "2a\r\n" + smuggled + "\r\n0\r\n\r\n";
  const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
  const std::string head = "POST /echo HTTP/1.1\r\nHost: localhost\r\n";
  struct Case {
    const char* name;
    std::string request;
    bool refused;
  };
  const Case cases[] = {
      {"gzip", head + "Transfer-Encoding: gzip\r\n\r\n" + smuggled, true},
      {"identity", head + "Transfer-Encoding: identity\r\n\r\n" + smuggled, true},
      {"xchunked", head + "Transfer-Encoding: xchunked\r\n\r\n" + smuggled, true},
      {"chunked, gzip", head + "Transfer-Encoding: chunked, gzip\r\n\r\n" + chunked_smuggled, true},
      {"chunked twice in one field", head + "Transfer-Encoding: chunked, chunked\r\n\r\n" + chunked_smuggled,
       true},
      {"chunked, then gzip in a second field",
       head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" + chunked_smuggled, true},
      {"empty", head + "Transfer-Encoding: \r\n\r\n" + smuggled, true},
      {"gzip before a length", head + "Transfer-Encoding: gzip\r\n" + length + "\r\n" + smuggled, true},
      {"length before gzip", head + length + "Transfer-Encoding: gzip\r\n\r\n" + smuggled, true},
      {"length before chunked", head + length + "Transfer-Encoding: chunked\r\n\r\n" + chunked_smuggled,
       true},
      {"chunked before a length",
       head + "Transfer-Encoding: chunked\r\n" + length + "\r\n" + chunked_smuggled, true},
      {"two lengths", head + length + "Content-Length: 0\r\n\r\n" + smuggled, true},
      {"two lengths in one field", head + "Content-Length: 0, 42\r\n\r\n" + smuggled, true},
      {"chunked in HTTP/1.0",
       "POST /echo HTTP/1.0\r\nHost: localhost\r\nConnection: keep-alive\r\nTransfer-Encoding: "
       "chunked\r\n\r\n" +
           chunked_smuggled,
       true},
      {"no Host", "POST /echo HTTP/1.1\r\n" + length + "\r\n" + smuggled, true},
      {"two Hosts", head + "Host: localhost\r\n" + length + "\r\n" + smuggled, true},
      {"two Hosts in HTTP/1.0",
       "GET /healthz HTTP/1.0\r\nHost: localhost\r\nHost: elsewhere\r\nConnection: keep-alive\r\n\r\n" +
           smuggled,
       true},
      // Framing the server reads as the client meant it: served, and the connection goes on.
      {"chunked in capitals", head + "Transfer-Encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false},
      {"the same length twice", head + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", false},
      {"HTTP/1.0 without Host",
       "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nabc", false},
  };
  for (const Case& k : cases) {
    RawClient c(served.port());
    c.try_send(k.request);
    auto a = c.read_response();
    ASSERT_TRUE(a) << k.name;
    if (k.refused) {
      EXPECT_EQ(a->result_int(), 400) << k.name;
      EXPECT_EQ(a->body(), "Bad Request") << k.name;
      EXPECT_EQ((*a)[http::field::connection], "close") << k.name;
      EXPECT_EQ(c.read_raw(), std::nullopt) << k.name;  // no second answer
      EXPECT_TRUE(c.closed_within(1s)) << k.name;
    } else {
      EXPECT_EQ(a->result_int(), 200) << k.name;
      EXPECT_EQ(a->body(), "abc") << k.name;
      c.send(get("/healthz"));
      auto b = c.read_response();
      ASSERT_TRUE(b) << k.name;
      EXPECT_EQ(b->result_int(), 200) << k.name;
    }
  }
}

std::string post_echo(std::size_t size, std::string_view extra = "") {
  return "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(size) + "\r\n" +
         std::string(extra) + "\r\n";
}

// A chunked request to /echo, its body in one chunk.
std::string post_chunked(const std::string& body) {
  std::ostringstream size;
  size << std::hex << body.size();
  return "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" + size.str() +
         "\r\n" + body + "\r\n0\r\n\r\n";
}

// While the bodies being read fill the budget, a body that does not fit gets 503 with a time to
// come back; its connection drops the body and serves the next request. Small bodies are never
// refused, and once the reading body is done the budget serves again.
TEST(HttpServer, BodyBudgetAnswers503AndKeepsTheConnection) {
  ServerLimits limits;
  limits.body_budget = 256 * 1024;
  ServedRouter served(echo_router(), limits);
  const std::string big(200'000, 'b');
  const std::string other(100'000, 'o');

  // A body that holds most of the budget while it trickles in: the server takes its share before
  // it asks for the body.
  RawClient holder(served.port());
  holder.send(post_echo(big.size(), "Expect: 100-continue\r\n"));
  ASSERT_EQ(holder.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  holder.send(big.substr(0, 1000));

  RawClient c(served.port());
  c.send(post_echo(other.size()) + other + get("/healthz"));
  auto a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 503);
  EXPECT_EQ(a->body(), "Service Unavailable");
  EXPECT_EQ((*a)[http::field::retry_after], "5");
  EXPECT_TRUE(a->keep_alive());
  auto next = c.read_response();  // the request after the dropped body
  ASSERT_TRUE(next);
  EXPECT_EQ(next->result_int(), 200);
  EXPECT_EQ(next->body(), "ok");

  // A chunked body counts by what has arrived past its first 64 KiB: a small one passes, and one
  // that outgrows what is left gets 503 part-way, its rest dropped chunk by chunk.
  c.send(post_chunked("abc") + get("/healthz"));
  a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 200);
  EXPECT_EQ(a->body(), "abc");
  next = c.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body(), "ok");
  const std::string outgrowing(64 * 1024 + 70'000, 'g');  // about 62 KiB is left
  c.send(post_chunked(outgrowing) + get("/healthz"));
  a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 503);
  EXPECT_EQ(a->body(), "Service Unavailable");
  EXPECT_EQ((*a)[http::field::retry_after], "5");
  EXPECT_TRUE(a->keep_alive());
  next = c.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->result_int(), 200);
  EXPECT_EQ(next->body(), "ok");

  // A small body is not counted.
  c.send(post_echo(3) + "abc");
  a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 200);
  EXPECT_EQ(a->body(), "abc");

  // A client that waits for "100 Continue" gets the refusal instead, and the connection ends: it
  // may send its body or not.
  {
    RawClient waiting(served.port());
    waiting.send(post_echo(other.size(), "Expect: 100-continue\r\n"));
    auto refused = waiting.read_response();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result_int(), 503);
    EXPECT_FALSE(refused->keep_alive());
    EXPECT_TRUE(waiting.closed_within(5s));
  }

  holder.send(big.substr(1000));
  auto done = holder.read_response();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->result_int(), 200);
  EXPECT_EQ(done->body().size(), big.size());

  c.send(post_echo(other.size()) + other);
  a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 200);
  EXPECT_EQ(a->body().size(), other.size());
  c.send(post_chunked(outgrowing));
  a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 200);
  EXPECT_EQ(a->body().size(), outgrowing.size());
}

// Chunked bodies held open take no more of the budget than what they have sent: four of them,
// which the budget would hold four times over by their route's limit, leave room for a fifth
// small chunked request as for one of a declared length.
TEST(HttpServer, HeldChunkedBodiesLeaveRoomForSmallOnes) {
  ServerLimits limits;
  limits.body_budget = 4 * 1024 * 1024;  // four times the limit of /echo
  ServedRouter served(echo_router(), limits);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawClient>(served.port()));
    held.back()->send(
        "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nheld" +
        std::to_string(i) + "\r\n");
  }
  std::this_thread::sleep_for(300ms);  // every held body has begun

  const std::string initialize(140, 'i');
  RawClient c(served.port());
  for (const std::string& request : {post_chunked(initialize), post_echo(initialize.size()) + initialize}) {
    c.send(request);
    auto a = c.read_response();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->result_int(), 200) << request.substr(0, 60);
    EXPECT_EQ(a->body(), initialize);
  }

  // The held bodies go on and end as they would have.
  for (int i = 0; i < 4; ++i) {
    held[i]->send("0\r\n\r\n");
    auto a = held[i]->read_response();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body(), "held" + std::to_string(i));
  }
}

// A full server makes room for a new client by closing idle connections: first those that never
// sent a byte, then those that waited longest between requests. While none is idle, the new
// client is not served, and is served once a connection turns idle.
TEST(HttpServer, FullServerClosesIdleConnectionsFirst) {
  // Requests that are held until the test lets them go, one for each release.
  auto held = std::make_shared<std::atomic<int>>(0);
  auto releases = std::make_shared<std::atomic<int>>(0);
  auto router = test_router();
  router->add(http::verb::get, "/hold", [held, releases](Request&) -> asio::awaitable<Response> {
    ++*held;
    while (true) {
      int left = releases->load();
      if (left > 0 && releases->compare_exchange_strong(left, left - 1)) break;
      co_await sleep_for(10ms);
    }
    --*held;
    co_return text_response(http::status::ok, "released");
  });
  const auto until_held = [&held](int n) {
    for (int i = 0; i < 1000 && held->load() != n; ++i) std::this_thread::sleep_for(10ms);
    return held->load() == n;
  };
  ServerLimits limits;
  limits.max_connections = 3;
  ServedRouter served(router, limits);
  const auto served_healthz = [](RawClient& c) {
    c.send(get("/healthz"));
    auto a = c.read_response();
    return a && a->result_int() == 200;
  };

  RawClient kept(served.port());  // idle between requests
  ASSERT_TRUE(served_healthz(kept));
  RawClient silent(served.port());  // never sends a byte
  RawClient busy(served.port());
  busy.send(get("/hold"));
  ASSERT_TRUE(until_held(1));

  RawClient first(served.port());
  ASSERT_TRUE(served_healthz(first));
  EXPECT_TRUE(silent.closed_within(2s));

  RawClient second(served.port());
  ASSERT_TRUE(served_healthz(second));
  EXPECT_TRUE(kept.closed_within(2s));
  ++*releases;
  auto a = busy.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body(), "released");

  // All three busy: the next client is not served while they are, and is once one of them is done.
  for (RawClient* c : {&first, &second, &busy}) c->send(get("/hold"));
  ASSERT_TRUE(until_held(3));
  RawClient waiting(served.port());
  waiting.send(get("/healthz"));
  EXPECT_TRUE(waiting.quiet_for(1s));
  ++*releases;
  auto served_then = waiting.read_response();
  ASSERT_TRUE(served_then);
  EXPECT_EQ(served_then->result_int(), 200);
  EXPECT_EQ(held->load(), 2);  // the other two are still busy
  *releases += 2;
  EXPECT_TRUE(until_held(0));
}

// The request log names method, URI and version, at DEBUG under its own target, with ERROR for a
// server error; a route that keeps its query out of the log is logged by its path.
TEST(RequestLog, EventsAndTheQueryThatIsNeverLogged) {
  vtr::test::CapturedStderr captured;
  sablewick::log::install(*sablewick::log::Filter::parse("http_server::requests=debug,vantorel=info"), false);
  auto router = std::const_pointer_cast<Router>(service_router());
  router->add(http::verb::get, "/fault", [](Request&) -> asio::awaitable<Response> {
    throw std::runtime_error("broken handler");
    co_return empty_response(http::status::ok);
  });
  {
    ServedRouter served(router);
    for (const char* target :
         {"/oauth/hub/callback?code=SECRETCODE&state=S", "/authorize?client_id=visible", "/fault?x=1"}) {
      RawClient c(served.port());
      c.send(get(target));
      ASSERT_TRUE(c.read_response());
    }
  }
  const std::string log = captured.text();
  EXPECT_EQ(log.find("SECRETCODE"), std::string::npos) << log;
  EXPECT_NE(
      log.find("DEBUG http_server::requests: started processing request method=GET uri=/oauth/hub/callback "
               "version=HTTP/1.1"),
      std::string::npos)
      << log;
  EXPECT_NE(
      log.find("finished processing request method=GET uri=/authorize?client_id=visible version=HTTP/1.1 "
               "latency="),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(" status=400\n"), std::string::npos) << log;
  EXPECT_NE(
      log.find("ERROR http_server::requests: response failed method=GET uri=/fault?x=1 version=HTTP/1.1 "
               "classification=Status code: 500 Internal Server Error latency="),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("ERROR vantorel::fault: http request GET /fault?x=1 failed: broken handler\n"),
            std::string::npos)
      << log;
}

}  // namespace
