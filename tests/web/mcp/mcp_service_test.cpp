// The MCP service of /mcp over loopback HTTP with a real SQLite file, the fake tracker and a fake
// Hub: the bearer guard and its challenge, the Host, Origin and method checks in their order, the
// transport's own refusals, sessions from initialize to DELETE and idle expiry, tool calls that
// reach the tracker with the caller's own Hub token (refreshed at expiry), streamed answers with
// keep-alive comments, cancellation, standing streams, and the body limit.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "crypto/crypto.hpp"
#include "db/store.hpp"
#include "sablewick/json_record.hpp"
#include "support/captured_stderr.hpp"
#include "support/fake_server.hpp"
#include "support/mcp_http.hpp"
#include "support/served_service.hpp"

#ifndef VTR_GOLDEN_DIR
#error "VTR_GOLDEN_DIR must name tests/golden"
#endif

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;
using namespace vantorel;
using namespace vtr::test;
using namespace std::chrono_literals;

constexpr const char* kClient = "client-1";
constexpr const char* kChallenge =
    "Bearer resource_metadata=\"https://mcp.example.com/.well-known/oauth-protected-resource\", "
    "scope=\"offline_access\", error=\"invalid_token\"";
constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
    R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
constexpr const char* kToolsList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";

// A request to /mcp with the given method, headers (lines ending in "\r\n") and body.
std::string mcp_request(std::string_view method, std::string_view headers, std::string_view body = "",
                        std::string_view target = "/mcp") {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n" + std::string(headers);
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + std::string(body);
}

std::string bearer(std::string_view token) {
  return "Authorization: Bearer " + std::string(token) + "\r\n";
}

// The GET that opens the standing stream of `session` for the holder of `token`.
std::string stream_request(std::string_view token, const std::string& session) {
  return mcp_request("GET", "Host: localhost\r\n" + bearer(token) +
                                "Accept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n");
}

// The headers of a well-formed POST from a client of `token` on loopback.
std::string post_headers(std::string_view token, std::string_view more = "") {
  return "Host: localhost\r\n" + bearer(token) +
         "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n" +
         std::string(more);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The code and message of a JSON-RPC error answer ("" when it is none).
std::pair<std::int64_t, std::string> error_of(const json::object& answer) {
  const json::value* error = answer.if_contains("error");
  if (error == nullptr) return {0, ""};
  return {error->at("code").as_int64(), std::string(error->at("message").as_string())};
}

std::string text_of(const json::object& answer) {
  return std::string(answer.at("result").at("content").at(0).at("text").as_string());
}

// A call of get_current_user with this id on a connection of its own (safe from any thread);
// the JSON-RPC answer of its stream, or an empty object when the stream holds none.
json::object call_current_user(McpHttp& client, int id) {
  const HttpAnswer a = client.post(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                   R"(,"method":"tools/call","params":{"name":"get_current_user"}})");
  const auto events = sse_data(a.body());
  boost::system::error_code ec;
  const json::value answer = events.size() == 1 ? json::parse(events[0], ec) : json::value();
  if (ec || !answer.is_object()) return json::object{{"unreadable", a.body()}};
  return answer.as_object();
}

// The service with the tracker played by a FakeServer, and users seeded through the store's own
// operations.
class McpWorld {
 public:
  explicit McpWorld(
      web::McpServiceSettings mcp = {},
      const std::function<void(web::AppState&)>& adjust = [](web::AppState&) {})
      : svc_(
            [&](web::AppState& s) {
              s.youtrack_base_url = tracker_.url() + "/";
              adjust(s);
            },
            mcp) {
    install_test_log();
    ok(svc_.run(db::insert_oauth_client(svc_.pool(), kClient, std::nullopt, "[]", std::string("Test"),
                                        std::nullopt)));
    tracker_.on("GET", "/api/users/me*", [](const Request& r) {
      return Response::json(200,
                            R"({"login":"me","fullName":")" + r.header("authorization").value_or("") + "\"}");
    });
  }

  // A user holding the access token `token` (expiring at `token_expires_at`) and, when given,
  // these Hub tokens.
  std::int64_t add_user(const std::string& hub_id, const std::string& token,
                        std::optional<db::HubTokenSet> hub,
                        std::int64_t token_expires_at = db::now_unix() + 3600) {
    const std::int64_t id =
        svc_.run(db::upsert_local_user(svc_.pool(), hub_id, std::nullopt, std::nullopt, false)).value().id;
    ok(svc_.run(db::insert_access_token(svc_.pool(), crypto::sha256_hex(token), kClient, id, std::nullopt,
                                        token_expires_at)));
    if (hub) ok(svc_.run(db::upsert_hub_token(svc_.pool(), svc_.state().master_key, id, std::move(*hub))));
    return id;
  }
  // A user whose Hub access token is "hub-<token>" and never expires.
  std::int64_t add_user(const std::string& token) {
    return add_user("hub-" + token, token,
                    db::HubTokenSet{"hub-" + token, std::nullopt, std::nullopt, std::nullopt});
  }

  db::HubTokenSet stored_hub_tokens(std::int64_t user_id) {
    auto row = svc_.run(db::get_hub_token(svc_.pool(), user_id)).value().value();
    const auto& key = svc_.state().master_key;
    db::HubTokenSet out{crypto::open_secret(key, row.access_token_enc).value(), std::nullopt, row.expires_at,
                        row.scope};
    if (row.refresh_token_enc) out.refresh_token = crypto::open_secret(key, *row.refresh_token_enc).value();
    return out;
  }

  // The tracker answers who the caller is only after `delay`.
  void slow_tracker(std::chrono::milliseconds delay) {
    Response slow = Response::json(200, R"({"login":"me"})");
    slow.delay = delay;
    tracker_.on("GET", "/api/users/me*", slow);
  }

  HttpAnswer send(const std::string& request) { return svc_.send(request); }
  McpHttp client(std::string token) { return McpHttp(svc_.port(), std::move(token)); }
  FakeServer& tracker() { return tracker_; }
  ServedService& svc() { return svc_; }

 private:
  template <class T>
  static void ok(const T& result) {
    ASSERT_TRUE(result) << result.error().report();
  }

  FakeServer tracker_;
  ServedService svc_;
};

// A tool table whose one tool is a fault of the program: it throws, at once or after `ms`.
asio::awaitable<server::CallOutcome> call_throws(server::CallContext ctx) {
  std::int64_t ms = 0;
  if (ctx.arguments)
    if (const json::value* v = ctx.arguments->if_contains("ms"); v && v->is_int64()) ms = v->as_int64();
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
  throw std::runtime_error("boom");
}

server::ToolRouter faulty_router() {
  static const auto schema = std::make_shared<const json::object>(json::object{{"type", "object"}});
  server::ToolRouter router;
  router.add({"throws", "Fails as a fault of the program.", schema}, &call_throws);
  return router;
}

// ---- the bearer guard ----

TEST(BearerGuard, AdmitsOnlyALiveAccessTokenWrittenAsBearer) {
  McpWorld w;
  w.add_user("live");
  w.add_user("hub-revoked", "revoked", std::nullopt);
  w.svc().exec_sql("UPDATE access_tokens SET revoked = 1 WHERE token_hash = '" +
                   crypto::sha256_hex("revoked") + "'");
  w.add_user("hub-expired", "expired", std::nullopt, db::now_unix() - 1);
  // Admitted requests go on to the transport, which asks for a session.
  struct Case {
    const char* name;
    std::string authorization;  // header lines
    bool admitted;
  };
  const Case cases[] = {
      {"no header", "", false},
      {"empty", "Authorization: \r\n", false},
      {"prefix only", "Authorization: Bearer\r\n", false},
      {"prefix and blanks", "Authorization: Bearer \t \r\n", false},
      {"capitals", "Authorization: BEARER live\r\n", false},
      {"another scheme", "Authorization: Basic bGl2ZTo=\r\n", false},
      {"no blank after the word", "Authorization: Bearerlive\r\n", false},
      {"unknown token", "Authorization: Bearer unknown\r\n", false},
      {"byte above 0x7E", "Authorization: Bearer live\xc3\xa9\r\n", false},
      {"revoked", bearer("revoked"), false},
      {"expired", bearer("expired"), false},
      {"first header judged", "Authorization: Bearer unknown\r\n" + bearer("live"), false},
      {"Bearer", bearer("live"), true},
      {"bearer", "Authorization: bearer live\r\n", true},
      {"blanks around the token", "Authorization: Bearer  \t live \t\r\n", true},
      {"second header not judged", bearer("live") + "Authorization: Bearer unknown\r\n", true},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = w.send(mcp_request("DELETE", "Host: localhost\r\n" + c.authorization));
    if (c.admitted) {
      EXPECT_EQ(a.result_int(), 400) << c.name << ": " << a.body();
      continue;
    }
    EXPECT_EQ(a.result_int(), 401) << c.name;
    EXPECT_EQ(a.body(), "Unauthorized") << c.name;
    EXPECT_EQ(a[http::field::content_type], "text/plain; charset=utf-8") << c.name;
    EXPECT_EQ(a[http::field::www_authenticate], kChallenge) << c.name;
    EXPECT_EQ(a[http::field::access_control_allow_origin], "*") << c.name;
  }
}

// A token is valid during its expiry second; the guard's lookup compares with the clock.
TEST(BearerGuard, TokenValidUntilTheEndOfItsExpirySecond) {
  McpWorld w;
  // At the start of a second, a token that expires in this very second.
  const std::int64_t start = db::now_unix();
  while (db::now_unix() == start) std::this_thread::sleep_for(5ms);
  const std::int64_t expires_at = db::now_unix();
  w.add_user("hub-edge", "edge", std::nullopt, expires_at);
  EXPECT_EQ(w.send(mcp_request("DELETE", "Host: localhost\r\n" + bearer("edge"))).result_int(), 400);
  while (db::now_unix() == expires_at) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(w.send(mcp_request("DELETE", "Host: localhost\r\n" + bearer("edge"))).result_int(), 401);
}

// Disabling a user revokes its tokens: its next request is refused, in a session it already has.
TEST(BearerGuard, DisabledUserIsRefusedOnItsNextRequest) {
  McpWorld w;
  const std::int64_t id = w.add_user("alice");
  McpHttp alice = w.client("alice");
  alice.initialize();
  ASSERT_EQ(w.svc().run(db::disable_user_and_revoke(w.svc().pool(), id)).has_value(), true);
  const HttpAnswer a = alice.post(kToolsList);
  EXPECT_EQ(a.result_int(), 401);
  EXPECT_EQ(a[http::field::www_authenticate], kChallenge);
}

// The token of a user who is not active is refused with the very answer an unknown token gets, also
// while its row is live (the status set without the revocation that the admin form adds).
TEST(BearerGuard, TokenOfAUserNotActiveIsRefusedLikeAnUnknownToken) {
  McpWorld w;
  const std::int64_t id = w.add_user("alice");
  // The status, every header line in order (the Date's value aside: a second may pass), and the
  // body.
  const auto answer_to = [&](std::string_view token) {
    const HttpAnswer a = w.send(mcp_request("DELETE", "Host: localhost\r\n" + bearer(token)));
    std::string text = std::to_string(a.result_int()) + "\n";
    for (const auto& field : a) {
      const bool date = field.name() == http::field::date;
      text += std::string(field.name_string()) + ": " + (date ? "…" : std::string(field.value())) + "\n";
    }
    return text + "\n" + a.body();
  };
  const std::string unknown = answer_to("nobody");
  ASSERT_TRUE(unknown.starts_with("401\n")) << unknown;
  for (const char* status : {"disabled", "Active", "active "}) {
    w.svc().exec_sql("UPDATE users SET status = '" + std::string(status) +
                     "' WHERE id = " + std::to_string(id));
    EXPECT_EQ(answer_to("alice"), unknown) << status;
  }
  // The status alone refused it: the row itself is still live.
  w.svc().exec_sql("UPDATE users SET status = 'active' WHERE id = " + std::to_string(id));
  EXPECT_EQ(w.send(mcp_request("DELETE", "Host: localhost\r\n" + bearer("alice"))).result_int(), 400);
}

// The challenge names the metadata under the public base URL with exactly one "/"; a base URL
// that cannot be a header value makes the answer a 500.
TEST(BearerGuard, ChallengeUnderThePublicBaseUrl) {
  struct Case {
    const char* base;
    unsigned status;
    std::string challenge;
    std::string body;
  };
  const Case cases[] = {
      {"https://mcp.example.com/base/", 401,
       "Bearer resource_metadata=\"https://mcp.example.com/base/.well-known/oauth-protected-resource\", "
       "scope=\"offline_access\", error=\"invalid_token\"",
       "Unauthorized"},
      {"https://mcp.example.com/\x01", 500, "", "failed to parse header value"},
  };
  for (const Case& c : cases) {
    McpWorld w({}, [&](web::AppState& s) { s.public_base_url = c.base; });
    const HttpAnswer a = w.send(mcp_request("POST", post_headers("nobody"), kInitialize));
    EXPECT_EQ(a.result_int(), c.status) << c.base;
    EXPECT_EQ(a[http::field::www_authenticate], c.challenge) << c.base;
    EXPECT_EQ(a.body(), c.body) << c.base;
  }
}

// A failed lookup is logged and answered 500 with an empty body; /healthz still answers.
TEST(BearerGuard, FailedLookupIsAnEmpty500) {
  McpWorld w;
  w.add_user("alice");
  w.svc().exec_sql("DROP TABLE access_tokens");
  CapturedStderr captured;
  const HttpAnswer a = w.send(mcp_request("POST", post_headers("alice"), kInitialize));
  const std::string log = captured.text();
  EXPECT_EQ(a.result_int(), 500);
  EXPECT_EQ(a.body(), "");
  EXPECT_EQ(a.count(http::field::www_authenticate), 0u);
  EXPECT_NE(
      log.find(
          " ERROR vantorel::web::auth_mw: access-token lookup failed error=fetching valid access token\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(w.send(http_get("/healthz")).body(), "ok");
}

// The guard runs before the body is read: a caller without a token never gets a large body read,
// and one with a token that sends too much is refused 413 without harm to the service.
TEST(BearerGuard, RunsBeforeTheBodyIsRead) {
  McpWorld w;
  w.add_user("alice");
  const std::string huge = "Content-Length: 67108865\r\n";  // 64 MiB and one byte, never sent
  RawClient stranger(w.svc().port());
  stranger.send("POST /mcp HTTP/1.1\r\n" + post_headers("nobody", huge) + "\r\n");
  auto refused = stranger.read_response();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 401);

  RawClient member(w.svc().port());
  member.send("POST /mcp HTTP/1.1\r\n" + post_headers("alice", huge) + "\r\n");
  auto too_large = member.read_response();
  ASSERT_TRUE(too_large);
  EXPECT_EQ(too_large->result_int(), 413);
  EXPECT_EQ(too_large->body(), "Payload Too Large");

  McpHttp alice = w.client("alice");
  alice.initialize();
  EXPECT_EQ(alice.request("tools/list").at("result").at("tools").as_array().size(), 38u);
}

// ---- what the transport checks before sessions ----

// The guard first (a request without a token is 401 whatever its Host), then Host, then Origin,
// then the method; OPTIONS is the CORS layer's alone.
TEST(McpTransport, GuardHostOriginAndMethodInThisOrder) {
  McpWorld w({}, [](web::AppState& s) { s.public_base_url = "https://mcp.example.com:8443"; });
  w.add_user("alice");
  const std::string host_refused = "Forbidden: Host header is not allowed";
  const std::string origin_refused = "Forbidden: Origin header is not allowed";
  const std::string passed =
      R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Bad Request: Mcp-Session-Id header is required"}})";
  struct Case {
    const char* name;
    std::string method;
    std::string headers;
    unsigned status;
    std::string body;
  };
  const Case cases[] = {
      {"no token, bad Host", "DELETE", "Host: evil.example\r\n", 401, "Unauthorized"},
      {"bad Host", "DELETE", "Host: evil.example\r\n" + bearer("alice"), 403, host_refused},
      // Refused by the server before any route: an HTTP/1.1 request names its Host.
      {"no Host", "DELETE", bearer("alice"), 400, "Bad Request"},
      {"public host without its port", "DELETE", "Host: mcp.example.com\r\n" + bearer("alice"), 403,
       host_refused},
      {"public host, other port", "DELETE", "Host: mcp.example.com:443\r\n" + bearer("alice"), 403,
       host_refused},
      {"public host and port", "DELETE", "Host: MCP.example.com:8443\r\n" + bearer("alice"), 400, passed},
      {"localhost, any port", "DELETE", "Host: localhost:3000\r\n" + bearer("alice"), 400, passed},
      {"IPv6 loopback", "DELETE", "Host: [::1]:3000\r\n" + bearer("alice"), 400, passed},
      {"127.0.0.1", "DELETE", "Host: 127.0.0.1\r\n" + bearer("alice"), 400, passed},
      {"bad Host and Origin", "DELETE",
       "Host: evil.example\r\nOrigin: https://evil.example\r\n" + bearer("alice"), 403, host_refused},
      {"other origin", "DELETE", "Host: localhost\r\nOrigin: https://evil.example\r\n" + bearer("alice"), 403,
       origin_refused},
      {"origin without the port", "DELETE",
       "Host: localhost\r\nOrigin: https://mcp.example.com\r\n" + bearer("alice"), 403, origin_refused},
      {"origin of another scheme", "DELETE",
       "Host: localhost\r\nOrigin: http://mcp.example.com:8443\r\n" + bearer("alice"), 403, origin_refused},
      {"the public origin", "DELETE",
       "Host: localhost\r\nOrigin: HTTPS://Mcp.Example.com:8443\r\n" + bearer("alice"), 400, passed},
      {"PUT", "PUT", "Host: localhost\r\n" + bearer("alice"), 405, "Method Not Allowed"},
      {"PUT, bad Host", "PUT", "Host: evil.example\r\n" + bearer("alice"), 403, host_refused},
      {"OPTIONS without a token", "OPTIONS", "Host: evil.example\r\n", 200, ""},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = w.send(mcp_request(c.method, c.headers));
    EXPECT_EQ(a.result_int(), c.status) << c.name;
    EXPECT_EQ(a.body(), c.body) << c.name;
    if (c.status == 405) {
      EXPECT_EQ(a[http::field::allow], "GET, POST, DELETE") << c.name;
    }
    if (c.method == "OPTIONS") {
      EXPECT_EQ(a[http::field::access_control_allow_methods], "GET,POST,OPTIONS");
      EXPECT_EQ(a[http::field::access_control_allow_headers], "authorization,content-type");
    }
  }
}

// The transport's own refusals, as JSON-RPC errors without an id (a readable id is kept).
TEST(McpTransport, RefusesWhatItCannotServe) {
  McpWorld w;
  w.add_user("alice");
  McpHttp alice = w.client("alice");
  const std::string session = alice.initialize();
  const std::string in_session = "Mcp-Session-Id: " + session + "\r\n";
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    unsigned status;
    std::int64_t code;
    std::string message;  // the beginning of it
  };
  const std::string json_only = "Host: localhost\r\n" + bearer("alice") +
                                "Accept: application/json\r\nContent-Type: application/json\r\n" + in_session;
  const std::string no_type = "Host: localhost\r\n" + bearer("alice") +
                              "Accept: application/json, text/event-stream\r\n" + in_session;
  const Case cases[] = {
      {"Accept without event streams", json_only, kToolsList, 406, -32000,
       "Not Acceptable: Client must accept both application/json and text/event-stream"},
      {"no Content-Type", no_type, kToolsList, 415, -32000,
       "Unsupported Media Type: Content-Type must be application/json"},
      {"text Content-Type", no_type + "Content-Type: text/plain\r\n", kToolsList, 415, -32000,
       "Unsupported Media Type"},
      {"unknown protocol version", post_headers("alice", in_session + "MCP-Protocol-Version: 2099-01-01\r\n"),
       kToolsList, 400, -32000, "Bad Request: Unsupported protocol version: 2099-01-01"},
      {"not JSON", post_headers("alice", in_session), R"({"jsonrpc":"2.0",)", 400, -32700, "Parse error: "},
      {"not a message", post_headers("alice", in_session), R"({"jsonrpc":"1.0","id":7,"method":"ping"})", 400,
       -32600, "Invalid Request: "},
      {"no session", post_headers("alice"), kToolsList, 400, -32000,
       "Bad Request: Mcp-Session-Id header is required"},
      {"notification without session", post_headers("alice"),
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 400, -32000,
       "Bad Request: Mcp-Session-Id header is required"},
      {"unknown session", post_headers("alice", "Mcp-Session-Id: nope\r\n"), kToolsList, 404, -32000,
       "Session not found"},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = w.send(mcp_request("POST", c.headers, c.body));
    EXPECT_EQ(a.result_int(), c.status) << c.name;
    EXPECT_EQ(a[http::field::content_type], "application/json") << c.name;
    const json::object answer = json::parse(a.body()).as_object();
    const auto [code, message] = error_of(answer);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
    EXPECT_EQ(answer.contains("id"), c.code == -32600) << c.name;
  }
  // What the refusals above left alone: a wildcard Accept and a known version are served.
  const HttpAnswer a = w.send(mcp_request("POST",
                                          "Host: localhost\r\n" + bearer("alice") +
                                              "Accept: */*\r\nContent-Type: application/json; "
                                              "charset=utf-8\r\nMCP-Protocol-Version: 2025-06-18\r\n" +
                                              in_session,
                                          kToolsList));
  EXPECT_EQ(a.result_int(), 200) << a.body();
}

// ---- sessions ----

TEST(McpTransport, SessionFromInitializeToDelete) {
  McpWorld w;
  w.add_user("alice");
  McpHttp alice = w.client("alice");

  // Also below /mcp/: the rest of the path plays no part.
  const HttpAnswer init = w.send(mcp_request("POST", post_headers("alice"), kInitialize, "/mcp/any/where"));
  ASSERT_EQ(init.result_int(), 200) << init.body();
  EXPECT_EQ(init[http::field::content_type], "text/event-stream");
  EXPECT_EQ(init[http::field::cache_control], "no-cache");
  const std::string session(init["mcp-session-id"]);
  EXPECT_EQ(session.size(), 43u);
  EXPECT_EQ(session.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  ASSERT_TRUE(init.body().starts_with("retry: 3000\n\ndata: ")) << init.body();
  const auto events = sse_data(init.body());
  ASSERT_EQ(events.size(), 1u);
  const json::object answer = json::parse(events[0]).as_object();
  EXPECT_EQ(answer.at("id"), 0);
  // The client asked for an older version: over http the answer is always the server's.
  EXPECT_EQ(answer.at("result").at("protocolVersion"), "2025-11-25");
  EXPECT_EQ(answer.at("result").at("serverInfo").at("name"), "vantorel");

  alice.set_session(session);
  const HttpAnswer initialized = alice.post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(initialized.result_int(), 202);
  EXPECT_EQ(initialized.body(), "");
  EXPECT_EQ(alice.post(R"({"jsonrpc":"2.0","id":5,"result":{}})").result_int(), 202);

  // The tool list is stdio's, byte for byte.
  const json::object listed = alice.request("tools/list");
  EXPECT_EQ(sablewick::json::to_pretty(listed.at("result")),
            read_file(std::string(VTR_GOLDEN_DIR) + "/tools_list.json"));

  const std::string with_session =
      "Host: localhost\r\n" + bearer("alice") + "Mcp-Session-Id: " + session + "\r\n";
  const HttpAnswer deleted = w.send(mcp_request("DELETE", with_session));
  EXPECT_EQ(deleted.result_int(), 200);
  EXPECT_EQ(deleted.body(), "");
  EXPECT_EQ(alice.post(kToolsList).result_int(), 404);
  EXPECT_EQ(w.send(mcp_request("DELETE", with_session)).result_int(), 404);
  EXPECT_EQ(w.send(mcp_request("GET", with_session + "Accept: text/event-stream\r\n")).result_int(), 404);
}

// An initialize that fails is answered, and sets no session up.
TEST(McpTransport, FailedInitializeCreatesNoSession) {
  McpWorld w;
  w.add_user("alice");
  const HttpAnswer a = w.send(mcp_request("POST", post_headers("alice"),
                                          R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"));
  EXPECT_EQ(a.result_int(), 200);
  EXPECT_EQ(a.count("mcp-session-id"), 0u);
  const auto events = sse_data(a.body());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(error_of(json::parse(events[0]).as_object()).first, -32602);
}

// A session unused for longer than the idle limit is gone, whichever request comes first; one with
// a standing stream open is in use however long it waits; requests of another user, which are
// refused, do not keep a session in use.
TEST(McpTransport, IdleSessionsExpire) {
  web::McpServiceSettings mcp;
  mcp.session_idle_limit = 1s;
  mcp.keep_alive_interval = 100ms;
  McpWorld w(mcp);
  w.add_user("alice");
  w.add_user("bob");
  McpHttp streaming = w.client("alice");
  streaming.initialize();
  RawClient stream(w.svc().port());
  stream.send(stream_request("alice", streaming.session()));
  ASSERT_TRUE(stream.read_until(": keep-alive"));
  // One idle session for each method that may come first after the limit: each must find the
  // session gone by itself, not only after another request removed it.
  struct Case {
    const char* method;
    std::string headers;  // besides Host, the token and the session id
    std::string body;
  };
  const Case cases[] = {
      {"POST", "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n",
       kToolsList},
      {"GET", "Accept: text/event-stream\r\n", ""},
      {"DELETE", "", ""},
  };
  std::vector<std::string> idle;
  for (std::size_t i = 0; i < std::size(cases); ++i) idle.push_back(w.client("alice").initialize());
  McpHttp pestered = w.client("alice");
  pestered.initialize();

  McpHttp bob = w.client("bob");
  bob.set_session(pestered.session());
  const auto waited_from = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - waited_from < 1600ms) {
    EXPECT_EQ(bob.post(kToolsList).result_int(), 404);
    std::this_thread::sleep_for(100ms);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const HttpAnswer a = w.send(mcp_request(
        c.method, "Host: localhost\r\n" + bearer("alice") + "Mcp-Session-Id: " + idle[i] + "\r\n" + c.headers,
        c.body));
    EXPECT_EQ(a.result_int(), 404) << c.method;
    EXPECT_EQ(a.body(), R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Session not found"}})")
        << c.method;
  }
  EXPECT_EQ(pestered.post(kToolsList).result_int(), 404);
  EXPECT_EQ(streaming.post(kToolsList).result_int(), 200);
}

// A session answers only the user who opened it, under any of that user's access tokens. Another
// user's token gets exactly the answer of an unknown session for every method, and the session
// goes on for its owner.
TEST(McpTransport, SessionAnswersOnlyTheUserWhoOpenedIt) {
  McpWorld w;
  const std::int64_t alice_id = w.add_user("alice");
  w.add_user("hub-alice", "alice-refreshed", std::nullopt);  // a later token of the same user
  w.add_user("bob");
  McpHttp alice = w.client("alice");
  alice.initialize();
  ASSERT_EQ(w.svc().select_int("SELECT user_id FROM access_tokens WHERE token_hash = '" +
                               crypto::sha256_hex("alice-refreshed") + "'"),
            alice_id);

  const std::string call =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_current_user"}})";
  const auto as_bob = [&](std::string_view method, std::string_view session, std::string_view more,
                          std::string_view body = "") {
    return w.send(mcp_request(method,
                              "Host: localhost\r\n" + bearer("bob") +
                                  "Mcp-Session-Id: " + std::string(session) + "\r\n" + std::string(more),
                              body));
  };
  const std::string post =
      "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n";
  const std::string get = "Accept: text/event-stream\r\n";
  struct Case {
    const char* name;
    const char* method;
    std::string headers;
    std::string body;
  };
  const Case cases[] = {
      {"tool call", "POST", post, call},
      {"notification", "POST", post, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"},
      {"standing stream", "GET", get, ""},
      {"delete", "DELETE", "", ""},
  };
  for (const Case& c : cases) {
    const HttpAnswer unknown = as_bob(c.method, "nope", c.headers, c.body);
    const HttpAnswer foreign = as_bob(c.method, alice.session(), c.headers, c.body);
    EXPECT_EQ(unknown.result_int(), 404) << c.name;
    EXPECT_EQ(foreign.result_int(), unknown.result_int()) << c.name;
    EXPECT_EQ(foreign[http::field::content_type], unknown[http::field::content_type]) << c.name;
    EXPECT_EQ(foreign.body(), unknown.body()) << c.name;
    EXPECT_EQ(foreign.count("mcp-session-id"), 0u) << c.name;
  }
  EXPECT_EQ(w.tracker().request_count(), 0u);

  EXPECT_NE(text_of(alice.call_tool("get_current_user", "{}")).find("Bearer hub-alice"), std::string::npos);
  alice.set_token("alice-refreshed");
  EXPECT_NE(text_of(alice.call_tool("get_current_user", "{}")).find("Bearer hub-alice"), std::string::npos);
  EXPECT_EQ(w.send(mcp_request("DELETE", "Host: localhost\r\n" + bearer("alice-refreshed") +
                                             "Mcp-Session-Id: " + alice.session() + "\r\n"))
                .result_int(),
            200);
}

// When a user opens one session more than the cap, that user's least recently used session is
// dropped (404 from then on, as after expiry); the other user's sessions stay, although the table
// then holds more sessions than one user may.
TEST(McpTransport, SessionCapDropsTheUsersLeastRecentlyUsedSession) {
  web::McpServiceSettings mcp;
  mcp.sessions_per_user = 3;
  McpWorld w(mcp);
  w.add_user("alice");
  w.add_user("bob");
  // A notification uses a session and is answered only after that use has ended, so the order of
  // these answers is the order of use; a dropped session answers 404.
  const auto use = [](McpHttp& client) {
    return client.post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").result_int();
  };
  std::vector<McpHttp> bobs;
  for (int i = 0; i < 3; ++i) {
    bobs.push_back(w.client("bob"));
    bobs.back().initialize();
  }
  std::vector<McpHttp> alices;
  for (int i = 0; i < 3; ++i) {
    alices.push_back(w.client("alice"));
    alices.back().initialize();
  }
  // The first is used again: the second is now the least recently used.
  EXPECT_EQ(use(alices[0]), 202);
  alices.push_back(w.client("alice"));
  alices.back().initialize();

  EXPECT_EQ(alices[1].post(kToolsList).result_int(), 404);
  for (std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(use(alices[i]), 202) << i;
  for (McpHttp& bob : bobs) EXPECT_EQ(use(bob), 202);

  // Used in the order 0, 2, 3 just now: the next one drops the first.
  alices.push_back(w.client("alice"));
  alices.back().initialize();
  EXPECT_EQ(use(alices[0]), 404);
  for (std::size_t i : {2u, 3u, 4u}) EXPECT_EQ(error_of(alices[i].request("ping")).first, 0) << i;
}

// A session dropped for the cap ends its standing streams, as DELETE does; a user whose sessions
// all have one open still stays within the cap.
TEST(McpTransport, SessionCapEndsTheStandingStreamsOfTheDroppedSession) {
  web::McpServiceSettings mcp;
  mcp.sessions_per_user = 2;
  mcp.keep_alive_interval = 100ms;
  McpWorld w(mcp);
  w.add_user("alice");
  std::vector<McpHttp> sessions;
  std::vector<std::unique_ptr<RawClient>> streams;
  for (int i = 0; i < 2; ++i) {
    sessions.push_back(w.client("alice"));
    sessions.back().initialize();
    streams.push_back(std::make_unique<RawClient>(w.svc().port()));
    streams.back()->send(stream_request("alice", sessions.back().session()));
    ASSERT_TRUE(streams.back()->read_until(": keep-alive\n\n"));
  }
  McpHttp newest = w.client("alice");
  newest.initialize();

  const auto rest = streams[0]->read_until("0\r\n\r\n");
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->find("data:"), std::string::npos);
  EXPECT_EQ(sessions[0].post(kToolsList).result_int(), 404);
  EXPECT_TRUE(streams[1]->read_until(": keep-alive\n\n"));
  EXPECT_EQ(sessions[1].post(kToolsList).result_int(), 200);
  EXPECT_EQ(newest.post(kToolsList).result_int(), 200);
}

// The least recently used session is chosen among those not in use: a session with a standing
// stream open counts as used now, however long ago it was last used otherwise. The idle one goes
// (404), and the stream goes on, as does its session.
TEST(McpTransport, SessionCapSparesASessionInUse) {
  web::McpServiceSettings mcp;
  mcp.sessions_per_user = 2;
  mcp.keep_alive_interval = 100ms;
  McpWorld w(mcp);
  w.add_user("alice");
  McpHttp older = w.client("alice");
  older.initialize();
  McpHttp idle = w.client("alice");
  idle.initialize();
  RawClient stream(w.svc().port());
  stream.send(stream_request("alice", older.session()));
  ASSERT_TRUE(stream.read_until(": keep-alive\n\n"));
  McpHttp newest = w.client("alice");
  newest.initialize();

  EXPECT_EQ(idle.post(kToolsList).result_int(), 404);
  const auto more = stream.read_until(": keep-alive\n\n");
  ASSERT_TRUE(more);
  EXPECT_EQ(more->find("0\r\n\r\n"), std::string::npos) << *more;
  EXPECT_EQ(older.post(kToolsList).result_int(), 200);
  EXPECT_EQ(newest.post(kToolsList).result_int(), 200);
  EXPECT_TRUE(stream.read_until(": keep-alive\n\n"));
}

// ---- tool calls ----

// Every call runs with the Hub token of the user whose access token carried it; two users'
// sessions never mix.
TEST(McpTransport, ToolCallsUseTheCallersOwnHubToken) {
  McpWorld w;
  w.add_user("alice");
  w.add_user("bob");
  McpHttp alice = w.client("alice");
  alice.initialize();
  McpHttp bob = w.client("bob");
  bob.initialize();
  EXPECT_NE(text_of(alice.call_tool("get_current_user", "{}")).find("Bearer hub-alice"), std::string::npos);
  EXPECT_NE(text_of(bob.call_tool("get_current_user", "{}")).find("Bearer hub-bob"), std::string::npos);
  EXPECT_NE(text_of(alice.call_tool("get_current_user", "{}")).find("Bearer hub-alice"), std::string::npos);
  ASSERT_EQ(w.tracker().request_count(), 3u);
}

TEST(McpTransport, ClientResolutionFailures) {
  McpWorld w;
  w.add_user("hub-nohub", "nohub", std::nullopt);
  w.add_user("hub-garbled", "garbled", db::HubTokenSet{"x", std::nullopt, std::nullopt, std::nullopt});
  w.svc().exec_sql("UPDATE hub_tokens SET access_token_enc = x'0102'");
  struct Case {
    const char* token;
    std::string message;
  };
  const Case cases[] = {
      {"nohub", "resolving user client: no Hub token stored for user"},
      {"garbled", "resolving user client: ciphertext too short: 2 bytes"},
  };
  for (const Case& c : cases) {
    McpHttp client = w.client(c.token);
    client.initialize();
    const auto [code, message] = error_of(client.call_tool("get_current_user", "{}"));
    EXPECT_EQ(code, -32603) << c.token;
    EXPECT_EQ(message, c.message) << c.token;
  }
  EXPECT_EQ(w.tracker().request_count(), 0u);
}

// A stored token that expires within 30 seconds is renewed through Hub first; one that expires
// later, or has no expiry, is used as stored.
TEST(McpTransport, HubTokenRefreshedWhenItExpiresWithinThirtySeconds) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> expires_in;  // from now; none: the row has no expiry
    bool refreshed;
  };
  const Case cases[] = {
      {"in 30 s", 30, true},
      {"in the past", -100, true},
      {"in 31 s", 31, false},
      {"no expiry", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The clock's second may turn between the row's expiry and the call's look at it, which moves
    // the case across the boundary: such a round tells nothing and is tried again.
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
      McpWorld w;
      // Hub renews without sending a new refresh token.
      w.svc().hub().on(
          "POST", "/hub/api/rest/oauth2/token",
          Response::json(200, R"({"access_token":"renewed","token_type":"Bearer","expires_in":3600})"));
      const std::int64_t written = db::now_unix();
      std::optional<std::int64_t> expires_at;
      if (c.expires_in) expires_at = written + *c.expires_in;
      const std::int64_t id = w.add_user(
          "hub-alice", "alice", db::HubTokenSet{"stored", "refresh-1", expires_at, std::string("YouTrack")});
      McpHttp alice = w.client("alice");
      alice.initialize();
      const std::string used = text_of(alice.call_tool("get_current_user", "{}"));
      if (db::now_unix() != written && round + 1 < kRounds) continue;
      EXPECT_NE(used.find(c.refreshed ? "Bearer renewed" : "Bearer stored"), std::string::npos)
          << c.name << used;
      const auto hub_requests = w.svc().hub().requests();
      ASSERT_EQ(hub_requests.size(), c.refreshed ? 1u : 0u) << c.name;
      if (!c.refreshed) break;
      EXPECT_EQ(hub_requests[0].body,
                "grant_type=refresh_token&refresh_token=refresh-1&client_id=vantorel-svc")
          << c.name;
      const db::HubTokenSet stored = w.stored_hub_tokens(id);
      EXPECT_EQ(stored.access_token, "renewed") << c.name;
      EXPECT_EQ(stored.refresh_token, "refresh-1") << c.name;
      EXPECT_EQ(stored.scope, std::nullopt) << c.name;
      ASSERT_TRUE(stored.expires_at) << c.name;
      EXPECT_GE(*stored.expires_at, db::now_unix() + 3590) << c.name;
      break;
    }
  }
}

TEST(McpTransport, HubRefusingTheRefreshFailsTheCall) {
  McpWorld w;
  w.svc().hub().on(
      "POST", "/hub/api/rest/oauth2/token",
      Response::json(400, R"({"error":"invalid_grant","error_description":"Refresh token expired"})"));
  const std::int64_t id =
      w.add_user("hub-alice", "alice", db::HubTokenSet{"stored", "refresh-1", db::now_unix(), std::nullopt});
  McpHttp alice = w.client("alice");
  alice.initialize();
  const auto [code, message] = error_of(alice.call_tool("get_current_user", "{}"));
  EXPECT_EQ(code, -32603);
  EXPECT_EQ(message,
            "resolving user client: Hub token refresh failed: Server returned error response: invalid_grant: "
            "Refresh token expired");
  EXPECT_EQ(w.tracker().request_count(), 0u);
  EXPECT_EQ(w.stored_hub_tokens(id).access_token, "stored");
}

// A call of get_current_user with this id, sent on a connection of its own and streamed (with a
// zero answer wait): its stream has begun when this returns (else the connection is closed).
std::unique_ptr<RawClient> streamed_call(const McpHttp& client, int id) {
  auto call = std::make_unique<RawClient>(client.port());
  call->send(client.post_text(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                              R"(,"method":"tools/call","params":{"name":"get_current_user"}})"));
  if (!call->read_until("retry: 3000")) call.reset();
  return call;
}

constexpr const char* kHubTokenPath = "/hub/api/rest/oauth2/token";
constexpr const char* kRenewed =
    R"({"access_token":"renewed","token_type":"Bearer","expires_in":3600,"refresh_token":"refresh-2"})";

// Hub as it rotates refresh tokens: each is accepted once, and a second use is refused.
Response rotating_hub_answer(std::set<std::string>& spent, const Request& r, Response renewed) {
  if (!spent.insert(r.body).second)
    return Response::json(400, R"({"error":"invalid_grant","error_description":"refresh token reused"})");
  return renewed;
}

// Calls of one user that find the Hub token due together share one refresh and its result: with
// a Hub that accepts each refresh token once, all of them succeed and Hub sees one refresh; when
// Hub refuses, every call fails with that refusal and the row stays as it was. Hub takes its time,
// so that the calls meet while the refresh is in flight.
TEST(McpTransport, ConcurrentCallsOfOneUserShareOneHubRefresh) {
  constexpr int kCalls = 16;
  for (const bool hub_accepts : {true, false}) {
    McpWorld w;
    std::mutex mutex;
    std::set<std::string> spent;
    w.svc().hub().on("POST", kHubTokenPath, [&](const Request& r) {
      Response renewed = Response::json(200, kRenewed);
      Response refused =
          Response::json(400, R"({"error":"invalid_grant","error_description":"Refresh token expired"})");
      renewed.delay = refused.delay = 300ms;
      const std::lock_guard lock(mutex);
      return hub_accepts ? rotating_hub_answer(spent, r, renewed) : refused;
    });
    const std::int64_t id = w.add_user("hub-alice", "alice",
                                       db::HubTokenSet{"stored", "refresh-1", db::now_unix(), std::nullopt});
    McpHttp alice = w.client("alice");
    alice.initialize();
    std::vector<json::object> answers(kCalls);
    std::vector<std::thread> calls;
    for (int i = 0; i < kCalls; ++i)
      calls.emplace_back([&, i] { answers[i] = call_current_user(alice, 100 + i); });
    for (auto& call : calls) call.join();

    const db::HubTokenSet stored = w.stored_hub_tokens(id);
    if (hub_accepts) {
      for (const auto& answer : answers) {
        ASSERT_TRUE(answer.contains("result")) << json::serialize(answer);
        EXPECT_NE(text_of(answer).find("Bearer renewed"), std::string::npos);
      }
      EXPECT_EQ(w.svc().hub().request_count(), 1u);
      EXPECT_EQ(stored.access_token, "renewed");
      EXPECT_EQ(stored.refresh_token, "refresh-2");
    } else {
      for (const auto& answer : answers) {
        EXPECT_EQ(error_of(answer),
                  std::make_pair(std::int64_t{-32603},
                                 std::string("resolving user client: Hub token refresh failed: "
                                             "Server returned error response: invalid_grant: "
                                             "Refresh token expired")))
            << json::serialize(answer);
      }
      EXPECT_EQ(w.tracker().request_count(), 0u);
      EXPECT_EQ(stored.access_token, "stored");
      EXPECT_EQ(stored.refresh_token, "refresh-1");
    }
    EXPECT_EQ(w.svc().state().hub_refreshes->in_flight(), 0u);
  }
}

// Due calls of two users at once each refresh that user's own token: Hub sees one refresh per
// user, and each call reaches the tracker with its own user's renewed token. Hub takes its time,
// so that the second user's call arrives while the first refresh is in flight.
TEST(McpTransport, DueCallsOfTwoUsersRefreshEachTheirOwnToken) {
  McpWorld w;
  w.svc().hub().on("POST", kHubTokenPath, [](const Request& r) {
    const std::string user = r.body.find("refresh_token=refresh-bob&") != std::string::npos ? "bob" : "alice";
    Response renewed = Response::json(200, R"({"access_token":"renewed-)" + user +
                                               R"(","token_type":"Bearer","expires_in":3600,)"
                                               R"("refresh_token":"refresh-)" +
                                               user + R"(-2"})");
    renewed.delay = 1s;
    return renewed;
  });
  const std::int64_t alice_id = w.add_user(
      "hub-alice", "alice", db::HubTokenSet{"stored-alice", "refresh-alice", db::now_unix(), std::nullopt});
  const std::int64_t bob_id = w.add_user(
      "hub-bob", "bob", db::HubTokenSet{"stored-bob", "refresh-bob", db::now_unix(), std::nullopt});
  McpHttp alice = w.client("alice");
  alice.initialize();
  McpHttp bob = w.client("bob");
  bob.initialize();

  json::object alice_answer, bob_answer;
  std::thread alice_call([&] { alice_answer = call_current_user(alice, 1); });
  while (w.svc().hub().request_count() == 0) std::this_thread::sleep_for(10ms);
  std::thread bob_call([&] { bob_answer = call_current_user(bob, 2); });
  alice_call.join();
  bob_call.join();

  ASSERT_TRUE(alice_answer.contains("result")) << json::serialize(alice_answer);
  ASSERT_TRUE(bob_answer.contains("result")) << json::serialize(bob_answer);
  EXPECT_NE(text_of(alice_answer).find("Bearer renewed-alice"), std::string::npos) << text_of(alice_answer);
  EXPECT_NE(text_of(bob_answer).find("Bearer renewed-bob"), std::string::npos) << text_of(bob_answer);
  std::multiset<std::string> refreshed;
  for (const Request& r : w.svc().hub().requests()) refreshed.insert(r.body);
  EXPECT_EQ(refreshed, (std::multiset<std::string>{
                           "grant_type=refresh_token&refresh_token=refresh-alice&client_id=vantorel-svc",
                           "grant_type=refresh_token&refresh_token=refresh-bob&client_id=vantorel-svc"}));
  EXPECT_EQ(w.stored_hub_tokens(alice_id).access_token, "renewed-alice");
  EXPECT_EQ(w.stored_hub_tokens(bob_id).access_token, "renewed-bob");
  EXPECT_EQ(w.svc().state().hub_refreshes->in_flight(), 0u);
}

// The call that started a refresh is cancelled while Hub works on it: the refresh goes on for the
// call that shares it, which gets its answer (the refresh token Hub has consumed is not lost).
TEST(McpTransport, CancelledCallLeavesTheSharedHubRefreshToTheOthers) {
  web::McpServiceSettings mcp;
  mcp.answer_wait = 0ms;
  McpWorld w(mcp);
  std::mutex mutex;
  std::condition_variable answer_now;
  bool may_answer = false;
  std::set<std::string> spent;
  w.svc().hub().on("POST", kHubTokenPath, [&](const Request& r) {
    std::unique_lock lock(mutex);
    Response answer = rotating_hub_answer(spent, r, Response::json(200, kRenewed));
    answer_now.wait_for(lock, 60s, [&] { return may_answer; });
    return answer;
  });
  // Hub answers at the latest when the test ends, also when it fails early.
  const auto release_hub = [&] {
    const std::lock_guard lock(mutex);
    may_answer = true;
    answer_now.notify_all();
  };
  const std::shared_ptr<void> released_at_exit(nullptr, [&](void*) { release_hub(); });
  const std::int64_t id =
      w.add_user("hub-alice", "alice", db::HubTokenSet{"stored", "refresh-1", db::now_unix(), std::nullopt});
  McpHttp alice = w.client("alice");
  alice.initialize();

  const auto first = streamed_call(alice, 9);
  ASSERT_TRUE(first);
  while (w.svc().hub().request_count() == 0) std::this_thread::sleep_for(10ms);
  json::object second;
  std::thread other([&] { second = call_current_user(alice, 10); });
  const HttpAnswer cancelled =
      alice.post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9}})");
  EXPECT_EQ(cancelled.result_int(), 202);
  const auto rest = first->read_until("0\r\n\r\n");
  release_hub();
  other.join();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->find("data:"), std::string::npos) << *rest;
  ASSERT_TRUE(second.contains("result")) << json::serialize(second);
  EXPECT_NE(text_of(second).find("Bearer renewed"), std::string::npos);
  EXPECT_EQ(w.svc().hub().request_count(), 1u);
  EXPECT_EQ(w.stored_hub_tokens(id).refresh_token, "refresh-2");
}

// A caller of the http transport may not name a file of the service's machine; the call is
// refused after its client is resolved and before anything is read or sent.
TEST(McpTransport, AttachmentFilePathRefused) {
  McpWorld w;
  w.add_user("alice");
  McpHttp alice = w.client("alice");
  alice.initialize();
  const auto [code, message] = error_of(
      alice.call_tool("add_issue_attachment", R"({"issue_id":"P-1","file_path":"/proc/self/environ"})"));
  EXPECT_EQ(code, -32602);
  EXPECT_EQ(message, "file_path is not supported over the http transport; provide content and filename");
  EXPECT_EQ(w.tracker().request_count(), 0u);
  // Without a caller the same call is refused as such first.
  McpHttp stranger = w.client("nobody");
  stranger.set_session(alice.session());
  EXPECT_EQ(stranger.post(kToolsList).result_int(), 401);
}

// Calls of one session run at once: both reach the tracker before either is answered (one after
// the other, they would be a whole tracker delay apart).
TEST(McpTransport, CallsOfOneSessionRunConcurrently) {
  McpWorld w;
  w.add_user("alice");
  w.slow_tracker(1s);
  McpHttp alice = w.client("alice");
  alice.initialize();
  json::object first;
  std::thread other([&] { first = call_current_user(alice, 1); });
  const json::object second = call_current_user(alice, 2);
  other.join();
  EXPECT_EQ(first["id"], 1);
  EXPECT_EQ(second.at("id"), 2);
  EXPECT_TRUE(first.contains("result")) << json::serialize(first);
  EXPECT_TRUE(second.contains("result")) << json::serialize(second);
  const auto requests = w.tracker().requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto apart = requests[1].received - requests[0].received;
  EXPECT_LT(apart, 1s);
}

// A call that outlasts the answer wait is streamed: the hint at once, keep-alive comments while it
// runs, then its event.
TEST(McpTransport, SlowCallStreamedWithKeepAlives) {
  web::McpServiceSettings mcp;
  mcp.answer_wait = 0ms;
  mcp.keep_alive_interval = 100ms;
  McpWorld w(mcp);
  w.add_user("alice");
  w.slow_tracker(800ms);
  McpHttp alice = w.client("alice");
  alice.initialize();
  const HttpAnswer a =
      alice.post(R"({"jsonrpc":"2.0","id":"s1","method":"tools/call","params":{"name":"get_current_user"}})");
  EXPECT_EQ(a.result_int(), 200);
  EXPECT_EQ(a[http::field::transfer_encoding], "chunked");
  EXPECT_EQ(a["mcp-session-id"], alice.session());
  ASSERT_TRUE(a.body().starts_with("retry: 3000\n\n: keep-alive\n\n: keep-alive\n\n")) << a.body();
  const auto events = sse_data(a.body());
  ASSERT_EQ(events.size(), 1u);
  const json::object answer = json::parse(events[0]).as_object();
  EXPECT_EQ(answer.at("id"), "s1");
  EXPECT_EQ(error_of(answer).first, 0);
  EXPECT_TRUE(a.body().ends_with("\n\n"));
}

// A tool call that faults ends that call only: answered 500 while nothing of its answer was sent,
// cut off (its connection closed) once its stream had begun; the session goes on.
TEST(McpTransport, FaultOfACallEndsThatCallOnly) {
  web::McpServiceSettings mcp;
  mcp.make_router = &faulty_router;
  mcp.answer_wait = 100ms;
  McpWorld w(mcp);
  w.add_user("alice");
  McpHttp alice = w.client("alice");
  alice.initialize();
  CapturedStderr captured;
  const HttpAnswer quick =
      alice.post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"throws"}})");
  EXPECT_EQ(quick.result_int(), 500);
  EXPECT_EQ(quick.body(), "Internal Server Error");
  EXPECT_FALSE(quick.keep_alive());

  RawClient slow(w.svc().port());
  slow.send(alice.post_text(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"throws","arguments":{"ms":300}}})"));
  const auto head = slow.read_until("retry: 3000\n\n");
  ASSERT_TRUE(head);
  EXPECT_NE(head->find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_TRUE(slow.closed_within(5s));
  const std::string log = captured.text();
  EXPECT_NE(log.find("request task failed: boom"), std::string::npos) << log;

  EXPECT_EQ(error_of(alice.request("ping")).first, 0);
}

// "notifications/cancelled" ends a running call: its stream ends without an answer.
TEST(McpTransport, CancelledCallGetsNoAnswer) {
  web::McpServiceSettings mcp;
  mcp.answer_wait = 0ms;
  McpWorld w(mcp);
  w.add_user("alice");
  w.slow_tracker(3s);
  McpHttp alice = w.client("alice");
  alice.initialize();
  const auto call = streamed_call(alice, 9);
  ASSERT_TRUE(call);
  while (w.tracker().request_count() == 0) std::this_thread::sleep_for(10ms);
  const HttpAnswer cancelled =
      alice.post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9}})");
  EXPECT_EQ(cancelled.result_int(), 202);
  const auto rest = call->read_until("0\r\n\r\n");
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->find("data:"), std::string::npos) << *rest;
}

// GET opens a standing stream of keep-alive comments, which DELETE of its session ends.
TEST(McpTransport, StandingStreamEndsWithItsSession) {
  web::McpServiceSettings mcp;
  mcp.keep_alive_interval = 100ms;
  McpWorld w(mcp);
  w.add_user("alice");
  McpHttp alice = w.client("alice");
  alice.initialize();
  const std::string headers =
      "Host: localhost\r\n" + bearer("alice") + "Mcp-Session-Id: " + alice.session() + "\r\n";

  EXPECT_EQ(w.send(mcp_request("GET", headers + "Accept: application/json\r\n")).result_int(), 406);
  EXPECT_EQ(
      w.send(mcp_request("GET", "Host: localhost\r\n" + bearer("alice") + "Accept: text/event-stream\r\n"))
          .result_int(),
      400);

  RawClient stream(w.svc().port());
  stream.send(mcp_request("GET", headers + "Accept: text/event-stream\r\n"));
  const auto opened = stream.read_until(": keep-alive\n\n");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->starts_with("HTTP/1.1 200 OK\r\n")) << *opened;
  EXPECT_NE(opened->find("Content-Type: text/event-stream\r\n"), std::string::npos) << *opened;
  EXPECT_NE(opened->find("retry: 3000\n\n"), std::string::npos) << *opened;

  EXPECT_EQ(w.send(mcp_request("DELETE", headers)).result_int(), 200);
  const auto rest = stream.read_until("0\r\n\r\n");
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->find("data:"), std::string::npos);
}

}  // namespace
