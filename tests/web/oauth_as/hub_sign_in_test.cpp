// The sign-in through Hub over loopback HTTP, with a fake Hub (authorization redirect, token
// endpoint, users/me) and a real SQLite file: /login/start and its return paths, every refusal
// of the callback in its order, the whole sign-in with what it sends to Hub and writes to the
// store, the allowlist, the administrator mark and a disabled account.
#include <gtest/gtest.h>

#include "crypto/crypto.hpp"
#include "sablewick/text.hpp"
#include "support/async_run.hpp"
#include "support/captured_stderr.hpp"
#include "support/served_service.hpp"
#include "web/oauth_as/hub_callback.hpp"
#include "web/oauth_hub/hub_identity.hpp"
#include "web/oauth_hub/hub_oauth_client.hpp"
#include "web/templates/pages.hpp"

namespace {

namespace http = boost::beast::http;
using namespace vantorel;
using namespace vantorel::web;
using namespace vtr::test;
using vtr::test::Response;

constexpr const char* kAuthPath = "/hub/api/rest/oauth2/auth";
constexpr const char* kTokenPath = "/hub/api/rest/oauth2/token";
constexpr const char* kIdentityPath = "/hub/api/rest/users/me";
constexpr const char* kCode = "hub-code-1";
constexpr const char* kHubAccess = "hub-access-token-1";
constexpr const char* kHubRefresh = "hub-refresh-token-1";

class HubSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    install_test_log();
    // Hub's authorization endpoint signs the user in at once and sends the browser back with a
    // code and the state it was given.
    svc_.hub().on("GET", std::string(kAuthPath) + "*", [](const vtr::test::Request& r) {
      return Response::redirect(302, query_param(r.target, "redirect_uri") + "?code=" + kCode +
                                         "&state=" + query_param(r.target, "state"));
    });
    svc_.hub().on("POST", kTokenPath,
                  Response::json(200, std::string(R"({"access_token":")") + kHubAccess +
                                          R"(","token_type":"Bearer","expires_in":3600,"refresh_token":")" +
                                          kHubRefresh + R"(","scope":"YouTrack offline_access"})"));
    identity(R"({"id":"hub-alice","login":"alice","name":"Alice A.","email":"alice@example.com","extra":1})");
    allow("alice");
  }

  void identity(const std::string& json) {
    svc_.hub().on("GET", std::string(kIdentityPath) + "*", Response::json(200, json));
  }
  void allow(const std::string& entry) {
    ASSERT_TRUE(svc_.run(db::add_allowlist_entry(svc_.pool(), entry, "test")));
  }

  // The browser's way: /login/start, Hub's authorization endpoint, and back to the callback.
  struct Flow {
    HttpAnswer start;
    std::string cookie;           // the pending session's "Cookie:" line
    std::string callback_target;  // where Hub sent the browser back
    HttpAnswer callback;
  };
  Flow sign_in(const std::string& start_target = "/login/start") {
    Flow flow;
    flow.start = svc_.send(http_get(start_target));
    EXPECT_EQ(flow.start.result_int(), 302);
    const auto token = session_token_of(flow.start);
    EXPECT_TRUE(token);
    flow.cookie = "Cookie: vtr_session=" + token.value_or("") + "\r\n";
    const std::string hub_target(flow.start[http::field::location].substr(svc_.hub().url().size()));
    RawClient browser(svc_.hub().port());
    browser.send("GET " + hub_target + " HTTP/1.1\r\nHost: hub\r\n\r\n");
    auto back = browser.read_response();
    EXPECT_TRUE(back);
    const std::string location(back ? (*back)[http::field::location] : "");
    EXPECT_TRUE(location.starts_with(std::string(ServedService::kPublicBaseUrl) + "/oauth/hub/callback?"))
        << location;
    flow.callback_target = location.substr(std::string(ServedService::kPublicBaseUrl).size());
    flow.callback = svc_.send(http_get(flow.callback_target, flow.cookie));
    return flow;
  }

  std::optional<db::UserRow> user(const std::string& hub_id) {
    return svc_.run(db::get_local_user_by_hub_id(svc_.pool(), hub_id)).value();
  }
  std::optional<db::HubTokenRow> hub_token(std::int64_t user_id) {
    return svc_.run(db::get_hub_token(svc_.pool(), user_id)).value();
  }

  ServedService svc_;
};

void expect_plain(const HttpAnswer& a, unsigned status, const std::string& body) {
  EXPECT_EQ(a.result_int(), status);
  EXPECT_EQ(a[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(a["X-Content-Type-Options"], "nosniff") << "some quote the request";
  EXPECT_EQ(a.body(), body);
  EXPECT_EQ(a.count(http::field::set_cookie), 0u) << "no refusal sets a cookie";
}

// Only a local path that cannot lead to another host is kept as the return path; everything
// else returns to the admin page. The browser's earlier session plays no part.
TEST_F(HubSignIn, LoginStartKeepsOnlyASafeReturnPath) {
  struct Case {
    std::string query;
    std::string return_to;
  };
  const Case cases[] = {
      {"", "/admin"},
      {"?return_to=", "/admin"},
      {"?return_to=admin", "/admin"},
      {"?return_to=//evil.example", "/admin"},
      {"?return_to=https://evil.example/", "/admin"},
      {"?return_to=/authorize%3Fredirect_uri%3Dhttps://evil.example", "/admin"},
      {"?return_to=/%5Cevil.example", "/admin"},
      {"?return_to=/%09/evil.example", "/admin"},
      {"?return_to=/%0D%0ASet-Cookie:%20x", "/admin"},
      {"?return_to=/", "/"},
      {"?return_to=%2Fauthorize%3Fclient_id%3Dc%26redirect_uri%3Dhttp%253A%252F%252Flocalhost%253A9%252Fcb",
       "/authorize?client_id=c&redirect_uri=http%3A%2F%2Flocalhost%3A9%2Fcb"},
      {"?return_to=/admin&other=1", "/admin"},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = svc_.send(http_get("/login/start" + c.query, svc_.signed_in_cookie(1)));
    ASSERT_EQ(a.result_int(), 302) << c.query;
    EXPECT_EQ(a.body(), "");
    ASSERT_EQ(a.count(http::field::set_cookie), 1u);
    const std::string cookie(a[http::field::set_cookie]);
    EXPECT_TRUE(cookie.ends_with("; Path=/; HttpOnly; Secure; SameSite=Lax")) << cookie;
    const BrowserSession session = svc_.open_session(session_token_of(a).value());
    EXPECT_EQ(session.return_to, c.return_to) << c.query;
    EXPECT_EQ(session.user_id, std::nullopt) << "starting a sign-in signs the browser out";
    EXPECT_EQ(session.hub_state.size(), 22u);
    EXPECT_EQ(session.pkce_verifier.size(), 43u);

    const std::string location(a[http::field::location]);
    EXPECT_TRUE(location.starts_with(
        svc_.hub().url() + kAuthPath + "?response_type=code&client_id=vantorel-svc&state=" +
        session.hub_state + "&code_challenge=" + crypto::pkce_s256_challenge(session.pkce_verifier) +
        "&code_challenge_method=S256&redirect_uri=https%3A%2F%2Fmcp.example.com%2Foauth%"
        "2Fhub%2Fcallback&scope=offline_access+YouTrack"))
        << location;
  }
  EXPECT_EQ(svc_.hub().request_count(), 0u) << "building the URL contacts nobody";

  expect_plain(svc_.send(http_get("/login/start?return_to=/a&return_to=/b")), 400,
               "Failed to deserialize query string: duplicate field `return_to`");
}

// An issuer that makes no valid Hub URL fails the start with the HTML 500 page, logged.
TEST_F(HubSignIn, LoginStartWithAnUnusableIssuerAnswersThe500Page) {
  svc_.restart([](AppState& s) { s.hub.issuer = "hub.example.com"; });
  CapturedStderr captured;
  const HttpAnswer a = svc_.send(http_get("/login/start"));
  const std::string log = captured.text();
  EXPECT_EQ(a.result_int(), 500);
  EXPECT_EQ(a[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(a.body(), render_message_page(500, "Internal Server Error")->body);
  EXPECT_EQ(a.count(http::field::set_cookie), 0u);
  EXPECT_NE(log.find(" ERROR vantorel::web::admin: building Hub authorize URL error=invalid Hub auth URL\n"),
            std::string::npos)
      << log;
}

// Each refusal answers before anything later is looked at, and before anything is sent to Hub.
TEST_F(HubSignIn, CallbackRefusalsInOrderSendNothingToHub) {
  const BrowserSession pending{"the-state", "the-verifier", "/admin", std::nullopt};
  const std::string cookie = svc_.cookie_header(pending);
  crypto::Key other_key;
  other_key.fill(1);
  const std::string foreign =
      "Cookie: vtr_session=" + seal_session_token(other_key, pending).value() + "\r\n";
  struct Case {
    std::string query;
    std::string cookie;
    std::string body;
  };
  const Case cases[] = {
      {"?error=access_denied&code=c&state=the-state", cookie, "Bad Request: Hub login failed: access_denied"},
      {"?error=&error_description=x", "", "Bad Request: Hub login failed: "},
      {"?state=the-state", cookie, "Bad Request: missing code on Hub callback"},
      {"", "", "Bad Request: missing code on Hub callback"},
      {"?code=c", cookie, "Bad Request: missing state on Hub callback"},
      {"?code=c&state=the-state", "", "Bad Request: no browser session for Hub callback"},
      {"?code=c&state=the-state", "Cookie: other=1; vtr_session_x=2\r\n",
       "Bad Request: no browser session for Hub callback"},
      {"?code=c&state=the-state", foreign, "Bad Request: invalid browser session"},
      {"?code=c&state=the-state", "Cookie: vtr_session=not-a-token\r\n",
       "Bad Request: invalid browser session"},
      {"?code=c&state=THE-STATE", cookie, "Bad Request: Hub callback state mismatch"},
      {"?code=c&state=the-state%20", cookie, "Bad Request: Hub callback state mismatch"},
      {"?code=c&code=d&state=the-state", cookie,
       "Failed to deserialize query string: duplicate field `code`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    expect_plain(svc_.send(http_get("/oauth/hub/callback" + c.query, c.cookie)), 400, c.body);
  }
  EXPECT_EQ(svc_.hub().request_count(), 0u);
}

// The whole sign-in: the token request and the identity request as Hub sees them, the user and
// the sealed Hub tokens in the store, the signed-in session, and the way back.
TEST_F(HubSignIn, SignInStoresTheUserAndTheSealedHubTokens) {
  const auto before = db::now_unix();
  const Flow flow = sign_in("/login/start?return_to=/admin%3Ftab%3Dusers");
  const BrowserSession pending = svc_.open_session(session_token_of(flow.start).value());

  ASSERT_EQ(flow.callback.result_int(), 302) << flow.callback.body();
  EXPECT_EQ(flow.callback[http::field::location], "/admin?tab=users");
  EXPECT_EQ(flow.callback.body(), "");

  const auto seen = svc_.hub().requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, kTokenPath);
  EXPECT_EQ(
      seen[1].body,
      std::string("grant_type=authorization_code&code=") + kCode + "&code_verifier=" + pending.pkce_verifier +
          "&redirect_uri=https%3A%2F%2Fmcp.example.com%2Foauth%2Fhub%2Fcallback&client_id=vantorel-svc");
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].target, std::string(kIdentityPath) + "?fields=id%2Clogin%2Cname%2Cemail");
  EXPECT_EQ(seen[2].header("authorization"), std::string("Bearer ") + kHubAccess);
  EXPECT_EQ(seen[2].header("accept"), "application/json");

  const auto row = user("hub-alice");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->email, "alice@example.com");
  EXPECT_EQ(row->display_name, "Alice A.");
  EXPECT_FALSE(row->is_admin);
  EXPECT_EQ(row->status, "active");

  const auto tokens = hub_token(row->id);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->access_token_enc.size(), std::string_view(kHubAccess).size() + 40);
  EXPECT_EQ(crypto::open_secret(svc_.state().master_key, tokens->access_token_enc).value(), kHubAccess);
  ASSERT_TRUE(tokens->refresh_token_enc);
  EXPECT_EQ(crypto::open_secret(svc_.state().master_key, *tokens->refresh_token_enc).value(), kHubRefresh);
  ASSERT_TRUE(tokens->expires_at);
  EXPECT_GE(*tokens->expires_at, before + 3600);
  EXPECT_EQ(tokens->scope, "YouTrack offline_access");

  ASSERT_EQ(flow.callback.count(http::field::set_cookie), 1u);
  EXPECT_TRUE(std::string(flow.callback[http::field::set_cookie])
                  .ends_with("; Path=/; HttpOnly; Secure; SameSite=Lax"));
  const BrowserSession signed_in = svc_.open_session(session_token_of(flow.callback).value());
  EXPECT_EQ(signed_in, (BrowserSession{pending.hub_state, pending.pkce_verifier, std::nullopt, row->id}));

  // The same state again signs the browser in again; its return path was used up.
  const std::string again_cookie = "Cookie: vtr_session=" + session_token_of(flow.callback).value() + "\r\n";
  const HttpAnswer again = svc_.send(http_get(flow.callback_target, again_cookie));
  ASSERT_EQ(again.result_int(), 302);
  EXPECT_EQ(again[http::field::location], "/healthz");
  EXPECT_EQ(svc_.open_session(session_token_of(again).value()).user_id, row->id);
  EXPECT_EQ(svc_.run(db::list_local_users(svc_.pool())).value().size(), 1u);
}

// A return path that only the authorization endpoint can have put into the session is checked
// again on the way out.
TEST_F(HubSignIn, UnsafeReturnPathInTheSessionFallsBackToHealthz) {
  struct Case {
    std::string return_to;
    std::string location;
  };
  const Case cases[] = {
      {"/authorize?client_id=c&redirect_uri=http://localhost:9/cb", "/healthz"},
      {"/authorize?client_id=c&redirect_uri=http%3A%2F%2Flocalhost%3A9%2Fcb",
       "/authorize?client_id=c&redirect_uri=http%3A%2F%2Flocalhost%3A9%2Fcb"},
      {"//evil.example", "/healthz"},
  };
  for (const Case& c : cases) {
    const std::string cookie = svc_.cookie_header({"st", "verifier", c.return_to, std::nullopt});
    const HttpAnswer a = svc_.send(http_get("/oauth/hub/callback?code=c&state=st", cookie));
    ASSERT_EQ(a.result_int(), 302) << a.body();
    EXPECT_EQ(a[http::field::location], c.location);
  }
}

// The allowlist is asked for the login, then for the e-mail; the login falls back to the e-mail
// and then to the Hub id, and the administrator mark is tested against that login.
TEST_F(HubSignIn, AllowlistAndAdministratorMark) {
  struct Case {
    std::string name;
    std::string identity;
    std::string allowlisted;  // empty: nothing added
    bool admitted;
    bool is_admin;
  };
  const Case cases[] = {
      {"login not listed", R"({"id":"h1","login":"mallory","email":"m@example.com"})", "", false, false},
      {"e-mail only listed", R"({"id":"h2","login":"bob","email":"bob@example.com"})", "bob@example.com",
       true, false},
      {"no login: the e-mail is the login", R"({"id":"h3","login":null,"email":"root"})", "root", true, true},
      {"only an id, listed by id", R"({"id":"h4"})", "h4", true, false},
      {"only an id, not listed", R"({"id":"h5","name":"Five"})", "", false, false},
      {"administrator", R"({"id":"h6","login":"root","email":"root@example.com"})", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    identity(c.identity);
    if (!c.allowlisted.empty()) allow(c.allowlisted);
    svc_.hub().clear_requests();
    const Flow flow = sign_in();
    const std::string hub_id = c.identity.substr(7, 2);
    if (!c.admitted) {
      expect_plain(flow.callback, 403, "Access denied: not on the allowlist");
      EXPECT_FALSE(user(hub_id)) << "nothing is written";
      continue;
    }
    ASSERT_EQ(flow.callback.result_int(), 302) << flow.callback.body();
    const auto row = user(hub_id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->is_admin, c.is_admin);
    EXPECT_TRUE(hub_token(row->id));
  }

  // The mark follows the configuration at every sign-in.
  svc_.restart([](AppState& s) { s.hub.admin_hub_login.reset(); });
  identity(R"({"id":"h6","login":"root","email":"root@example.com"})");
  ASSERT_EQ(sign_in().callback.result_int(), 302);
  EXPECT_FALSE(user("h6")->is_admin);
}

// A disabled user is admitted by the allowlist and refused afterwards: the row takes the new
// e-mail, name and mark, but no Hub token is stored and no session is set.
TEST_F(HubSignIn, DisabledAccountIsRefusedWithoutStoringHubTokens) {
  ASSERT_EQ(sign_in().callback.result_int(), 302);
  const auto first = user("hub-alice");
  ASSERT_TRUE(first);
  ASSERT_TRUE(svc_.run(db::disable_user_and_revoke(svc_.pool(), first->id)));
  svc_.exec_sql("DELETE FROM hub_tokens");

  identity(R"({"id":"hub-alice","login":"alice","name":"Alice Renamed","email":"alice@new.example"})");
  const Flow flow = sign_in();
  expect_plain(flow.callback, 403, "Access denied: this account is disabled");
  const auto row = user("hub-alice");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->id, first->id);
  EXPECT_EQ(row->status, "disabled");
  EXPECT_EQ(row->display_name, "Alice Renamed");
  EXPECT_EQ(row->email, "alice@new.example");
  EXPECT_FALSE(hub_token(row->id));
}

// Failures after the checks answer a bare 500; the log tells why, without the code or a token.
TEST_F(HubSignIn, HubAndStoreFailuresAnswer500AndAreLogged) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string log;
  };
  const Case cases[] = {
      {"exchange refused",
       [&] {
         svc_.hub().on("POST", kTokenPath,
                       Response::json(400, R"({"error":"invalid_grant","error_description":"code used"})"));
       },
       "exchanging Hub code error=Hub authorization-code exchange failed: Server returned error response: "
       "invalid_grant: code used"},
      {"identity 401",
       [&] { svc_.hub().on("GET", std::string(kIdentityPath) + "*", Response::text(401, "bad token")); },
       "fetching Hub identity error=Hub identity request failed (401 Unauthorized): bad token"},
      {"identity with an unknown status",
       [&] { svc_.hub().on("GET", std::string(kIdentityPath) + "*", Response::text(599, "odd")); },
       "fetching Hub identity error=Hub identity request failed (599 <unknown status code>): odd"},
      {"identity not an object", [&] { identity("[]"); },
       "fetching Hub identity error=parsing Hub identity JSON"},
      {"identity without an id", [&] { identity(R"({"login":"alice"})"); },
       "fetching Hub identity error=parsing Hub identity JSON"},
      {"identity with a repeated member", [&] { identity(R"({"id":"a","id":"b"})"); },
       "fetching Hub identity error=parsing Hub identity JSON"},
      {"no identity answer",
       [&] {
         Response gone;
         gone.drop_connection = true;
         svc_.hub().on("GET", std::string(kIdentityPath) + "*", gone);
       },
       "fetching Hub identity error=requesting Hub identity"},
      {"store", [&] { svc_.exec_sql("DROP TABLE allowlist"); },
       "completing Hub login error=checking allowlist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange();
    CapturedStderr captured;
    const Flow flow = sign_in();
    const std::string log = captured.text();
    expect_plain(flow.callback, 500, "Internal Server Error");
    EXPECT_NE(log.find(" ERROR vantorel::web::oauth_as: " + c.log + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(kCode), std::string::npos) << log;
    EXPECT_EQ(log.find(kHubAccess), std::string::npos) << log;
    EXPECT_FALSE(user("hub-alice"));
  }
}

// Hub's error body full of forged log lines and terminal escapes, just under 1 MiB (the most of
// a Hub answer that is read). The error text quotes it whole; the log writes only its start, and
// escaped: the failure is one short line.
std::string forged_hub_body() {
  std::string body;
  while (body.size() < 960 * 1024) body += "\n2024-01-01T00:00:00.000000Z ERROR vantorel: forged\x1b[2J\r";
  return body;
}

TEST_F(HubSignIn, HugeIdentityErrorBodyIsOneShortEscapedLogLine) {
  svc_.hub().on("GET", std::string(kIdentityPath) + "*", Response::text(502, forged_hub_body()));
  CapturedStderr captured;
  const Flow flow = sign_in();
  const std::string log = captured.text();
  expect_plain(flow.callback, 500, "Internal Server Error");
  const std::string start =
      " ERROR vantorel::web::oauth_as: fetching Hub identity error=Hub identity request failed (502 Bad "
      "Gateway): \\n2024-01-01T00:00:00.000000Z ERROR vantorel: forged\\x1b[2J\\r\\n2024-01-01";
  const auto at = log.find(start);
  ASSERT_NE(at, std::string::npos) << log.substr(0, 4096);
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_LT(line.size(), 3 * sablewick::text::kQuoteLimit);
  EXPECT_NE(line.find("\xE2\x80\xA6[cut, "), std::string::npos) << line;
  EXPECT_EQ(log.find("\n2024-01-01T00:00:00.000000Z ERROR vantorel: forged"), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(log.find('\r'), std::string::npos);
}

// The identity as derived from Hub's answer, and the reader's message behind a parsing failure.
TEST(FetchHubIdentity, DerivesTheLoginAndNamesWhatDidNotParse) {
  AsyncRunner runner;
  FakeServer hub;
  HubConfig config;
  config.issuer = hub.url() + "/hub///";
  config.http = sablewick::client::HttpClient::create(hub_http_options());
  const auto fetch = [&](const std::string& body) {
    hub.on("GET", std::string(kIdentityPath) + "*", Response::json(200, body));
    return runner.run(fetch_hub_identity(config, "tok"));
  };
  struct Case {
    std::string body;
    HubIdentity identity;
  };
  const Case cases[] = {
      {R"({"id":"1","login":"l","email":"e","name":"n"})", {"1", "l", "e", "n"}},
      {R"( {"id":"1","login":null,"email":"e"} )", {"1", "e", "e", std::nullopt}},
      {R"({"id":"1","email":null,"name":"n","other":[1]})", {"1", "1", std::nullopt, "n"}},
  };
  for (const Case& c : cases) {
    auto identity = fetch(c.body);
    ASSERT_TRUE(identity) << identity.error().report();
    EXPECT_EQ(*identity, c.identity) << c.body;
  }
  for (const auto& [body, cause] :
       {std::pair{"[]", "struct RawHubIdentity"}, std::pair{R"({"login":"l"})", "missing field `id`"},
        std::pair{R"({"id":"1"} x)", "trailing characters"}}) {
    auto failed = fetch(body);
    ASSERT_FALSE(failed) << body;
    EXPECT_EQ(failed.error().message(), "parsing Hub identity JSON");
    ASSERT_EQ(failed.error().causes().size(), 1u);
    EXPECT_NE(failed.error().causes()[0].find(cause), std::string::npos) << failed.error().causes()[0];
  }

  // A refusal quotes Hub's body whole, line breaks and all.
  const std::string body = forged_hub_body();
  hub.on("GET", std::string(kIdentityPath) + "*", Response::text(502, body));
  auto refused = runner.run(fetch_hub_identity(config, "tok"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Hub identity request failed (502 Bad Gateway): " + body);
}

}  // namespace
