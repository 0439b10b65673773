// The Hub OAuth client against a fake Hub on loopback: the authorization URL, the token requests
// byte for byte, every failure text, and the refresh with a real SQLite store.
#include "web/oauth_hub/hub_oauth_client.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "crypto/crypto.hpp"
#include "support/async_run.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "web/oauth_hub/user_client.hpp"

namespace {

namespace asio = boost::asio;
using namespace vantorel;
using namespace vantorel::web;
using namespace vantorel::crypto;
using sablewick::Error;
using sablewick::Expected;
using vtr::test::FakeServer;
using vtr::test::Response;

constexpr const char* kTokenPath = "/hub/api/rest/oauth2/token";
constexpr const char* kRedirect = "https%3A%2F%2Fmcp.example.com%2Fbase%2Foauth%2Fhub%2Fcallback";

HubConfig hub_config(const std::string& issuer, std::optional<std::string> secret = std::nullopt) {
  HubConfig c;
  c.issuer = issuer;
  c.client_id = "svc id";
  c.public_base_url = "https://mcp.example.com/base/";
  c.scopes = {"offline_access", "YouTrack"};
  c.client_secret = std::move(secret);
  c.http = sablewick::client::HttpClient::create(hub_http_options());
  return c;
}

TEST(HubOAuthClient, DescriptionAndItsFailures) {
  auto client = hub_oauth_client(hub_config("https://Hub.Example.com:443/hub///"));
  ASSERT_TRUE(client) << client.error().report();
  EXPECT_EQ(client->auth_url, "https://hub.example.com/hub/api/rest/oauth2/auth");
  EXPECT_EQ(client->token_url, "https://hub.example.com/hub/api/rest/oauth2/token");
  EXPECT_EQ(client->redirect_url, "https://mcp.example.com/base/oauth/hub/callback");

  auto bad_issuer = hub_oauth_client(hub_config("hub.example.com"));
  ASSERT_FALSE(bad_issuer);
  EXPECT_EQ(bad_issuer.error().message(), "invalid Hub auth URL");
  EXPECT_EQ(bad_issuer.error().causes().size(), 1u);

  HubConfig bad_base = hub_config("https://hub.example.com");
  bad_base.public_base_url = "mcp.example.com";
  auto bad_redirect = hub_oauth_client(bad_base);
  ASSERT_FALSE(bad_redirect);
  EXPECT_EQ(bad_redirect.error().message(), "invalid Hub redirect URL");
}

TEST(HubOAuthClient, AuthorizationUrlCarriesItsParametersInOrder) {
  const HubConfig config = hub_config("https://hub.example.com/hub/");
  auto first = hub_authorize_url(config);
  ASSERT_TRUE(first);
  const std::regex shape(
      "https://hub\\.example\\.com/hub/api/rest/oauth2/auth\\?response_type=code&client_id=svc\\+id"
      "&state=([A-Za-z0-9_-]{22})&code_challenge=([A-Za-z0-9_-]{43})&code_challenge_method=S256"
      "&redirect_uri=" +
      std::string(kRedirect) + "&scope=offline_access\\+YouTrack");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first->url, m, shape)) << first->url;
  EXPECT_EQ(m[1].str(), first->state);
  EXPECT_EQ(m[2].str(), pkce_s256_challenge(first->pkce_verifier));
  EXPECT_TRUE(std::regex_match(first->pkce_verifier, std::regex("[A-Za-z0-9_-]{43}")));

  auto second = hub_authorize_url(config);
  ASSERT_TRUE(second);
  EXPECT_NE(first->state, second->state);
  EXPECT_NE(first->pkce_verifier, second->pkce_verifier);

  HubConfig no_scopes = config;
  no_scopes.scopes.clear();
  auto bare = hub_authorize_url(no_scopes);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->url.find("scope="), std::string::npos) << bare->url;
}

Expected<db::HubTokenSet, Error> exchange(vtr::test::AsyncRunner& runner, const HubConfig& config) {
  return runner.run([](const HubConfig& config) -> asio::awaitable<Expected<db::HubTokenSet, Error>> {
    co_return co_await exchange_hub_code(config, "the code", "the-verifier");
  }(config));
}

// The client authenticates with HTTP Basic when it has a secret and by its id in the body
// otherwise; everything else of the request is the same.
TEST(HubOAuthClient, CodeExchangeRequestWithAndWithoutSecret) {
  vtr::test::AsyncRunner runner;
  FakeServer hub;
  hub.on("POST", kTokenPath,
         Response::json(200, R"({"access_token":"A","token_type":"Bearer","expires_in":3600,)"
                             R"("refresh_token":"R","scope":"offline_access YouTrack","extra":1})"));
  const std::string common =
      "grant_type=authorization_code&code=the+code&code_verifier=the-verifier&redirect_uri=" +
      std::string(kRedirect);

  const auto before = db::now_unix();
  auto tokens = exchange(runner, hub_config(hub.url() + "/hub"));
  ASSERT_TRUE(tokens) << tokens.error().report();
  EXPECT_EQ(tokens->access_token, "A");
  EXPECT_EQ(tokens->refresh_token, "R");
  EXPECT_EQ(tokens->scope, "offline_access YouTrack");
  ASSERT_TRUE(tokens->expires_at);
  EXPECT_GE(*tokens->expires_at, before + 3600);
  EXPECT_LE(*tokens->expires_at, db::now_unix() + 3600);

  auto with_secret = exchange(runner, hub_config(hub.url() + "/hub", "s3cret:+x"));
  ASSERT_TRUE(with_secret) << with_secret.error().report();

  const auto seen = hub.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, kTokenPath);
    EXPECT_EQ(r.header("accept"), "application/json");
    EXPECT_EQ(r.header("content-type"), "application/x-www-form-urlencoded");
  }
  EXPECT_EQ(seen[0].body, common + "&client_id=svc+id");
  EXPECT_FALSE(seen[0].has_header("authorization"));
  EXPECT_EQ(seen[1].body, common);
  const std::string credentials = "svc+id:s3cret%3A%2Bx";
  EXPECT_EQ(seen[1].header("authorization"),
            "Basic " + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(credentials.data()),
                                               credentials.size())));
}

TEST(HubOAuthClient, EveryFailureText) {
  vtr::test::AsyncRunner runner;
  FakeServer hub;
  struct Case {
    Response answer;
    std::string text;  // after "Hub authorization-code exchange failed: "
  };
  const std::string token = R"({"access_token":"A","token_type":"Bearer"})";
  const Case cases[] = {
      {Response::json(400, R"({"error":"invalid_grant","error_description":"Code expired",)"
                           R"("error_uri":"https://hub.example.com/doc"})"),
       "Server returned error response: invalid_grant: Code expired (see https://hub.example.com/doc)"},
      {Response::json(401, R"({"error":"invalid_client","error_description":null})"),
       "Server returned error response: invalid_client"},
      {Response::json(400, ""), "Other error: server returned empty error response"},
      {Response::html(500, "<h1>down</h1>"), "Failed to parse server response"},
      {Response::json(400, R"({"error_description":"no code"})"), "Failed to parse server response"},
      // Any status but 200 is a failure, even with a token in it.
      {Response::json(201, token), "Failed to parse server response"},
      {Response::html(200, token),
       "Other error: unexpected response Content-Type: \"text/html; charset=utf-8\", should be "
       "`application/json`"},
      {Response{200, token, {{"Content-Type", "text/\"x\"\x01"}}},
       "Other error: unexpected response Content-Type: \"text/\\\"x\\\"\\x1\", should be `application/json`"},
      {Response::json(200, ""), "Other error: server returned empty response body"},
      {Response::json(200, R"({"access_token":"A"})"), "Failed to parse server response"},
      {Response::json(200, R"({"access_token":"A","token_type":"Bearer","expires_in":-5})"),
       "Failed to parse server response"},
      {Response::json(200, R"({"access_token":"A","token_type":"Bearer","expires_in":1.5})"),
       "Failed to parse server response"},
      {Response::json(200, token + " trailing"), "Failed to parse server response"},
      // A token longer than 16 KiB is not taken, be it the access or the refresh token.
      {Response::json(200, R"({"access_token":")" + std::string(16385, 'a') + R"(","token_type":"Bearer"})"),
       "Failed to parse server response"},
      {Response::json(200, R"({"access_token":"A","token_type":"Bearer","refresh_token":")" +
                               std::string(16385, 'r') + "\"}"),
       "Failed to parse server response"},
      // A redirect is not followed: it is an answer of another status without a body.
      {Response::redirect(302, "/hub/elsewhere"), "Other error: server returned empty error response"},
  };
  for (const Case& c : cases) {
    hub.on("POST", kTokenPath, c.answer);
    auto out = exchange(runner, hub_config(hub.url() + "/hub"));
    ASSERT_FALSE(out) << c.text;
    EXPECT_EQ(out.error().message(), "Hub authorization-code exchange failed: " + c.text);
    EXPECT_TRUE(out.error().causes().empty());
  }
  for (const auto& r : hub.requests()) EXPECT_EQ(r.target, kTokenPath);

  // No content type, or a JSON one in capitals with parameters: accepted; so are tokens of 16 KiB.
  const std::string longest =
      R"({"access_token":")" + std::string(16384, 'a') + R"(","token_type":"Bearer","refresh_token":null})";
  for (const Response& ok :
       {Response{200, token, {}}, Response{200, token, {{"Content-Type", "Application/JSON; charset=UTF-8"}}},
        Response::json(200, longest)}) {
    hub.on("POST", kTokenPath, ok);
    auto out = exchange(runner, hub_config(hub.url() + "/hub"));
    ASSERT_TRUE(out) << out.error().report();
    EXPECT_EQ(out->expires_at, std::nullopt);
    EXPECT_EQ(out->refresh_token, std::nullopt);
    EXPECT_EQ(out->scope, std::nullopt);
  }

  // No answer at all, or none within the total time-out: a Hub that trickles its answer (here one
  // byte every 200 ms, well above the low-speed limit) is given up.
  Response trickling = Response::json(200, token);
  trickling.trickle = std::chrono::milliseconds(200);
  hub.on("POST", kTokenPath, trickling);
  HubConfig impatient = hub_config(hub.url() + "/hub");
  impatient.http = sablewick::client::HttpClient::create(hub_http_options(std::chrono::milliseconds(500)));
  auto trickled = exchange(runner, impatient);
  ASSERT_FALSE(trickled);
  EXPECT_EQ(trickled.error().message(), "Hub authorization-code exchange failed: Request failed");

  auto unreachable =
      exchange(runner, hub_config("http://127.0.0.1:" + std::to_string(vtr::test::unused_port()) + "/hub"));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message(), "Hub authorization-code exchange failed: Request failed");
}

// Hub's error response is quoted whole, however long its description: what the text can hold is
// bounded by the 1 MiB read of Hub's answer, and only the log cuts what it writes.
TEST(HubOAuthClient, LongErrorResponseIsQuotedWhole) {
  vtr::test::AsyncRunner runner;
  FakeServer hub;
  const std::string description(300 * 1024, 'd');
  hub.on("POST", kTokenPath,
         Response::json(400, R"({"error":"invalid_grant","error_description":")" + description +
                                 R"(","error_uri":"https://hub.example.com/doc"})"));
  auto out = exchange(runner, hub_config(hub.url() + "/hub"));
  ASSERT_FALSE(out);
  const std::string quoted = "invalid_grant: " + description + " (see https://hub.example.com/doc)";
  EXPECT_EQ(out.error().message(),
            "Hub authorization-code exchange failed: Server returned error response: " + quoted);
}

class HubRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool("sqlite://" + dir_.file("state.db"));
    ASSERT_TRUE(pool) << pool.error().report();
    state_.pool = std::move(*pool);
    state_.master_key.fill(7);
    state_.hub = hub_config(hub_.url() + "/hub");
    auto user = run(db::upsert_local_user(*state_.pool, "hub-user-1", std::nullopt, std::nullopt, false));
    ASSERT_TRUE(user);
    user_id_ = user->id;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return runner_.run(std::move(task));
  }

  void store(db::HubTokenSet tokens) {
    ASSERT_TRUE(run(db::upsert_hub_token(*state_.pool, state_.master_key, user_id_, std::move(tokens))));
  }

  // The stored row with its tokens opened.
  db::HubTokenSet stored() {
    auto row = run(db::get_hub_token(*state_.pool, user_id_));
    EXPECT_TRUE(row && *row);
    db::HubTokenSet out;
    out.access_token = open_secret(state_.master_key, (*row)->access_token_enc).value();
    if ((*row)->refresh_token_enc)
      out.refresh_token = open_secret(state_.master_key, *(*row)->refresh_token_enc).value();
    out.expires_at = (*row)->expires_at;
    out.scope = (*row)->scope;
    return out;
  }

  Expected<std::string, Error> refresh(std::int64_t user_id) {
    return run(refresh_hub_token(state_, user_id));
  }

  vtr::test::AsyncRunner runner_;
  FakeServer hub_;
  vtr::test::TempDir dir_;
  AppState state_;
  std::int64_t user_id_ = 0;
};

// A refresh answer without a refresh token keeps the stored one; scope and expiry are replaced
// by what the answer says (none when it says nothing).
TEST_F(HubRefresh, StoresTheAnswerKeepingTheOldRefreshToken) {
  store({"old-A", "old-R", 100, "offline_access"});
  hub_.on("POST", kTokenPath,
          Response::json(200, R"({"access_token":"new-A","token_type":"Bearer","expires_in":60})"));
  const auto before = db::now_unix();
  auto access = refresh(user_id_);
  ASSERT_TRUE(access) << access.error().report();
  EXPECT_EQ(*access, "new-A");
  const auto row = stored();
  EXPECT_EQ(row.access_token, "new-A");
  EXPECT_EQ(row.refresh_token, "old-R");
  EXPECT_EQ(row.scope, std::nullopt);
  ASSERT_TRUE(row.expires_at);
  EXPECT_GE(*row.expires_at, before + 60);

  const auto seen = hub_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "grant_type=refresh_token&refresh_token=old-R&client_id=svc+id");

  hub_.on("POST", kTokenPath,
          Response::json(
              200, R"({"access_token":"A3","token_type":"Bearer","refresh_token":"R3","scope":"x y"})"));
  ASSERT_TRUE(refresh(user_id_));
  const auto rotated = stored();
  EXPECT_EQ(rotated.refresh_token, "R3");
  EXPECT_EQ(rotated.scope, "x y");
  EXPECT_EQ(rotated.expires_at, std::nullopt);
}

TEST_F(HubRefresh, FailuresChangeNothing) {
  store({"old-A", "old-R", 100, "offline_access"});
  hub_.on("POST", kTokenPath,
          Response::json(400, R"({"error":"invalid_grant","error_description":"Refresh token expired"})"));
  auto refused = refresh(user_id_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Hub token refresh failed: Server returned error response: invalid_grant: Refresh token expired");
  const auto row = stored();
  EXPECT_EQ(row.access_token, "old-A");
  EXPECT_EQ(row.refresh_token, "old-R");
  EXPECT_EQ(row.expires_at, 100);
  EXPECT_EQ(row.scope, "offline_access");

  auto nobody = refresh(user_id_ + 1);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().message(), "no stored Hub token for user");

  store({"A", std::nullopt, 100, std::nullopt});
  auto no_refresh_token = refresh(user_id_);
  ASSERT_FALSE(no_refresh_token);
  EXPECT_EQ(no_refresh_token.error().message(), "stored Hub token has no refresh token to refresh with");
  EXPECT_EQ(hub_.request_count(), 1u);
}

// The refresh that a user's due calls share reads the row again first: a call that found the
// token due may start it just after another call's refresh has stored a renewed token, which is
// then used as stored. Hub accepts each refresh token only once, so spending the stored one again
// would cost the user the grant.
TEST_F(HubRefresh, SharedRefreshUsesATokenRenewedMeanwhile) {
  hub_.on("POST", kTokenPath,
          Response::json(200, R"({"access_token":"new-A","token_type":"Bearer","expires_in":60})"));
  struct Case {
    const char* name;
    std::int64_t expires_in;  // of the stored token, from now
    std::string token;
    std::size_t hub_requests;
  };
  const Case cases[] = {
      {"renewed meanwhile", 3600, "renewed-A", 0},
      {"still due", -10, "new-A", 1},
  };
  for (const Case& c : cases) {
    hub_.clear_requests();
    store({"renewed-A", "R", db::now_unix() + c.expires_in, std::nullopt});
    auto access = run(refresh_unless_renewed(state_, user_id_));
    ASSERT_TRUE(access) << c.name << ": " << access.error().report();
    EXPECT_EQ(*access, c.token) << c.name;
    EXPECT_EQ(hub_.request_count(), c.hub_requests) << c.name;
    EXPECT_EQ(stored().access_token, c.token) << c.name;
  }
}

// Hub's answers are read up to 1 MiB, whatever their status and whether or not they declare their
// length, and a token longer than 16 KiB is refused: the stored row stays as it was.
TEST_F(HubRefresh, OversizedAnswersChangeNothing) {
  const std::string two_mib(2 << 20, 'x');
  Response chunked = Response::json(200, R"({"access_token":")" + two_mib + R"(","token_type":"Bearer"})");
  chunked.chunked = true;
  struct Case {
    const char* name;
    Response answer;
    std::string text;  // after "Hub token refresh failed: "
  };
  const Case cases[] = {
      {"2 MiB token answer",
       Response::json(200, R"({"access_token":")" + two_mib + R"(","token_type":"Bearer"})"),
       "Request failed"},
      {"2 MiB chunked token answer", chunked, "Request failed"},
      {"2 MiB error answer",
       Response::json(400, R"({"error":"invalid_grant","error_description":")" + two_mib + "\"}"),
       "Request failed"},
      {"over-long refresh token",
       Response::json(200, R"({"access_token":"A","token_type":"Bearer","refresh_token":")" +
                               std::string(16385, 'r') + "\"}"),
       "Failed to parse server response"},
  };
  for (const Case& c : cases) {
    store({"old-A", "old-R", 100, "offline_access"});
    hub_.on("POST", kTokenPath, c.answer);
    auto refused = refresh(user_id_);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message(), "Hub token refresh failed: " + c.text) << c.name;
    const auto row = stored();
    EXPECT_EQ(row.access_token, "old-A") << c.name;
    EXPECT_EQ(row.refresh_token, "old-R") << c.name;
    EXPECT_EQ(row.expires_at, 100) << c.name;
  }
}

}  // namespace
