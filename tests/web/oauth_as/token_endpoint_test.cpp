// POST /token over loopback HTTP with a real SQLite file: the framework's refusals and each OAuth
// error, the code exchange with PKCE and single use, the stored pair (digests only, expiries), and
// the refresh with rotation, also under concurrent use.
#include <future>
#include <regex>
#include <thread>
#include <vector>

#include "oauth_service_fixture.hpp"
#include "support/captured_stderr.hpp"

namespace {

namespace http = boost::beast::http;
using namespace vtr::test;
using vantorel::crypto::sha256_hex;

std::string oauth_error(std::string_view code, std::string_view description) {
  return R"({"error":")" + std::string(code) + R"(","error_description":")" + std::string(description) +
         "\"}";
}

struct TokenPair {
  std::string access;
  std::string refresh;
};

std::string token_request(const std::string& form, const std::string& headers = "") {
  return "POST /token HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         headers + "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
}

// Sends each request on a connection of its own, all of them once `start` is ready.
std::vector<std::future<HttpAnswer>> send_together(unsigned short port,
                                                   const std::vector<std::string>& requests,
                                                   const std::shared_future<void>& start) {
  std::vector<std::future<HttpAnswer>> answers;
  for (const std::string& request : requests) {
    answers.push_back(std::async(std::launch::async, [port, request, start] {
      RawClient c(port);
      start.wait();
      c.send(request);
      return c.read_response().value_or(HttpAnswer{});
    }));
  }
  return answers;
}

class TokenEndpoint : public OAuthService {
 protected:
  TokenEndpoint() {
    client_ = register_client();
    user_ = make_user();
  }

  HttpAnswer token(const std::string& form, const std::string& headers = "") {
    return send(token_request(form, headers));
  }
  std::string code_form(const std::string& code, const std::string& verifier = "verifier",
                        const std::string& client = "") const {
    return "grant_type=authorization_code&code=" + code +
           "&client_id=" + (client.empty() ? client_ : client) + "&code_verifier=" + verifier +
           "&redirect_uri=http%3A%2F%2F127.0.0.1%3A33418%2Fcallback";
  }
  std::string refresh_form(const std::string& refresh, const std::string& client = "") const {
    return "grant_type=refresh_token&refresh_token=" + refresh +
           "&client_id=" + (client.empty() ? client_ : client);
  }

  // A successful answer's two tokens; checks the answer's shape on the way.
  static TokenPair pair_of(const HttpAnswer& a, const std::optional<std::string>& scope) {
    EXPECT_EQ(a.result_int(), 200) << a.body();
    EXPECT_EQ(a[http::field::content_type], "application/json");
    EXPECT_EQ(a[http::field::cache_control], "no-store");
    std::smatch m;
    const std::string body = a.body();
    const std::string tail = scope ? ",\"scope\":\"" + *scope + "\"}" : "}";
    if (!std::regex_match(body, m,
                          std::regex(R"j(\{"access_token":"([A-Za-z0-9_-]{43})","token_type":"Bearer",)j"
                                     R"j("expires_in":3600,"refresh_token":"([A-Za-z0-9_-]{43})")j" +
                                     std::regex_replace(tail, std::regex(R"([{}])"), R"(\$&)")))) {
      ADD_FAILURE() << body;
      return {};
    }
    EXPECT_NE(m[1], m[2]);
    return {m[1], m[2]};
  }

  TokenPair exchange_new_code(const std::string& extra = "&state=xyz") {
    const std::string code = issue_code(client_, user_, "verifier", extra);
    return pair_of(token(code_form(code)), std::nullopt);
  }

  std::string client_;
  std::int64_t user_ = 0;
};

TEST_F(TokenEndpoint, RefusalsAndRequestErrors) {
  const std::string missing_code_member =
      oauth_error("invalid_request", "code, client_id, code_verifier, and redirect_uri are required");
  const std::string missing_refresh_member =
      oauth_error("invalid_request", "refresh_token and client_id are required");
  const AnswerCase cases[] = {
      {"no content type", http_post_form("/token", "grant_type=refresh_token", "", std::nullopt), 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"JSON", http_post_form("/token", R"({"grant_type":"refresh_token"})", "", "application/json"), 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"capitalised type", http_post_form("/token", "grant_type=x", "", "Application/x-www-form-urlencoded"),
       415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"code twice", http_post_form("/token", "grant_type=authorization_code&code=a&code=b"), 422,
       "Failed to deserialize form body: ", true},
      {"charset accepted",
       http_post_form("/token", "scope=x", "", "application/x-www-form-urlencoded; charset=utf-8"), 400,
       oauth_error("invalid_request", "missing grant_type")},
      {"no grant type", http_post_form("/token", ""), 400,
       oauth_error("invalid_request", "missing grant_type")},
      {"client credentials", http_post_form("/token", "grant_type=client_credentials"), 400,
       oauth_error("unsupported_grant_type", "unsupported grant_type: client_credentials")},
      {"capitals", http_post_form("/token", "grant_type=AUTHORIZATION_CODE"), 400,
       oauth_error("unsupported_grant_type", "unsupported grant_type: AUTHORIZATION_CODE")},
      {"empty grant type", http_post_form("/token", "grant_type="), 400,
       oauth_error("unsupported_grant_type", "unsupported grant_type: ")},
      {"no code",
       http_post_form("/token", "grant_type=authorization_code&client_id=c&code_verifier=v&redirect_uri=r"),
       400, missing_code_member},
      {"no client",
       http_post_form("/token", "grant_type=authorization_code&code=c&code_verifier=v&redirect_uri=r"), 400,
       missing_code_member},
      {"no verifier",
       http_post_form("/token", "grant_type=authorization_code&code=c&client_id=c&redirect_uri=r"), 400,
       missing_code_member},
      {"no redirect",
       http_post_form("/token", "grant_type=authorization_code&code=c&client_id=c&code_verifier=v"), 400,
       missing_code_member},
      {"empty members count as present",
       http_post_form("/token",
                      "grant_type=authorization_code&code=&client_id=&code_verifier=&redirect_uri="),
       400, oauth_error("invalid_grant", "authorization code not found")},
      {"no refresh token", http_post_form("/token", "grant_type=refresh_token&client_id=c&code=x"), 400,
       missing_refresh_member},
      {"refresh without client", http_post_form("/token", "grant_type=refresh_token&refresh_token=r"), 400,
       missing_refresh_member},
      {"unknown refresh token",
       http_post_form("/token", "grant_type=refresh_token&refresh_token=r&client_id=c"), 400,
       oauth_error("invalid_grant", "refresh token is invalid, expired, or revoked")},
  };
  for (const AnswerCase& c : cases) {
    const auto a = expect_answer(c);
    EXPECT_EQ(a[http::field::content_type],
              c.status == 400 ? "application/json" : "text/plain; charset=utf-8")
        << c.name;
  }
}

TEST_F(TokenEndpoint, CodeExchangeStoresDigestsWithTheirExpiries) {
  struct Case {
    std::string extra;  // of the authorization request
    std::optional<std::string> scope;
  };
  const Case cases[] = {{"&state=xyz", std::nullopt}, {"&scope=offline_access", "offline_access"}};
  for (const Case& c : cases) {
    const std::string code = issue_code(client_, user_, "verifier", c.extra);
    const auto before = vantorel::db::now_unix();
    // A secret, a scope and an authorization header change nothing: every client is public.
    const auto a = token(code_form(code) + "&client_secret=s&scope=other", "Authorization: Basic eDp5\r\n");
    const TokenPair pair = pair_of(a, c.scope);
    const auto after = vantorel::db::now_unix();

    auto access = run(vantorel::db::get_valid_access_token(*state().pool, sha256_hex(pair.access), after));
    ASSERT_TRUE(access && *access);
    EXPECT_EQ((*access)->client_id, client_);
    EXPECT_EQ((*access)->user_id, user_);
    EXPECT_EQ((*access)->scope, c.scope);
    EXPECT_GE((*access)->expires_at, before + 3600);
    EXPECT_LE((*access)->expires_at, after + 3600);
    auto refresh = run(vantorel::db::get_valid_refresh_token(*state().pool, sha256_hex(pair.refresh), after));
    ASSERT_TRUE(refresh && *refresh);
    EXPECT_EQ((*refresh)->client_id, client_);
    EXPECT_EQ((*refresh)->user_id, user_);
    EXPECT_GE((*refresh)->expires_at, before + 2592000);
    EXPECT_LE((*refresh)->expires_at, after + 2592000);
    EXPECT_FALSE((*refresh)->rotated_from);

    // The texts themselves are nowhere in the store.
    for (const std::string& text : {pair.access, pair.refresh, code})
      EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM access_tokens WHERE token_hash = '" + text +
                      "') + (SELECT COUNT(*) FROM refresh_tokens WHERE token_hash = '" + text +
                      "') + (SELECT COUNT(*) FROM authorization_codes WHERE code_hash = '" + text + "')"),
                0);
    EXPECT_EQ(count("SELECT used FROM authorization_codes WHERE code_hash = '" + sha256_hex(code) + "'"), 1);
  }
}

// Each check before the consumption leaves the code as it was; only the consumption spends it.
TEST_F(TokenEndpoint, CodeIsCheckedThenSpentOnce) {
  const std::string other_client = register_client();
  const std::string code = issue_code(client_, user_, "verifier");
  struct Case {
    const char* name;
    std::string form;
    std::string body;
  };
  const Case refusals[] = {
      {"unknown code", code_form(code + "x"), oauth_error("invalid_grant", "authorization code not found")},
      {"another client", code_form(code, "verifier", other_client),
       oauth_error("invalid_grant", "authorization code was issued to a different client")},
      {"redirect with a trailing slash",
       "grant_type=authorization_code&code=" + code + "&client_id=" + client_ +
           "&code_verifier=verifier&redirect_uri=http%3A%2F%2F127.0.0.1%3A33418%2Fcallback%2F",
       oauth_error("invalid_grant", "redirect_uri does not match the authorization request")},
      {"wrong verifier", code_form(code, "not-the-verifier"),
       oauth_error("invalid_grant", "PKCE verification failed")},
      // S256 only: the challenge compared as a plain verifier must not pass.
      {"the challenge as its own verifier",
       code_form(code, vantorel::crypto::pkce_s256_challenge("verifier")),
       oauth_error("invalid_grant", "PKCE verification failed")},
  };
  for (const Case& c : refusals) {
    const auto a = token(c.form);
    EXPECT_EQ(a.result_int(), 400) << c.name;
    EXPECT_EQ(a.body(), c.body) << c.name;
  }
  EXPECT_EQ(count("SELECT used FROM authorization_codes"), 0);

  pair_of(token(code_form(code)), std::nullopt);
  const auto again = token(code_form(code));
  EXPECT_EQ(again.result_int(), 400);
  EXPECT_EQ(again.body(), oauth_error("invalid_grant", "authorization code is expired or already used"));
  // Spent, but the proof is still checked first.
  EXPECT_EQ(token(code_form(code, "not-the-verifier")).body(),
            oauth_error("invalid_grant", "PKCE verification failed"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_tokens"), 1);
}

TEST_F(TokenEndpoint, ExpiredCodesAndEmptyChallenges) {
  // An expired code, stored as /authorize would have stored it ten minutes and a second ago.
  const std::string expired = "expired-code";
  auto inserted = run(vantorel::db::insert_authorization_code(
      *state().pool, sha256_hex(expired), client_, user_, "http://127.0.0.1:33418/callback",
      vantorel::crypto::pkce_s256_challenge("verifier"), std::nullopt, vantorel::db::now_unix() - 1));
  ASSERT_TRUE(inserted);
  EXPECT_EQ(token(code_form(expired)).body(),
            oauth_error("invalid_grant", "authorization code is expired or already used"));

  // /authorize takes an empty challenge; no verifier ever matches it.
  const auto a = press_authorize("response_type=code&client_id=" + client_ +
                                     "&redirect_uri=http%3A%2F%2F127.0.0.1%3A33418%2Fcallback&code_challenge="
                                     "&code_challenge_method=S256",
                                 signed_in_cookie(user_));
  const std::string code = query_param(a[http::field::location], "code");
  ASSERT_FALSE(code.empty());
  for (const char* verifier : {"", "verifier"})
    EXPECT_EQ(token(code_form(code, verifier)).body(),
              oauth_error("invalid_grant", "PKCE verification failed"));
}

TEST_F(TokenEndpoint, UserNoLongerActive) {
  const std::string code = issue_code(client_, user_, "verifier");
  const TokenPair pair = exchange_new_code();
  // Disabled without the store's revocation, so that the user check itself is what refuses.
  exec("UPDATE users SET status = 'disabled' WHERE id = " + std::to_string(user_));
  const std::string refused = oauth_error("invalid_grant", "the user of this grant is disabled or unknown");
  EXPECT_EQ(token(code_form(code)).body(), refused);
  EXPECT_EQ(token(refresh_form(pair.refresh)).body(), refused);
  EXPECT_EQ(count("SELECT used FROM authorization_codes WHERE code_hash = '" + sha256_hex(code) + "'"), 0);
  EXPECT_EQ(count("SELECT revoked FROM refresh_tokens WHERE token_hash = '" + sha256_hex(pair.refresh) + "'"),
            0);
}

TEST_F(TokenEndpoint, RefreshRotates) {
  const std::string code = issue_code(client_, user_, "verifier", "&scope=offline_access");
  const TokenPair first = pair_of(token(code_form(code)), "offline_access");
  const auto a = token(refresh_form(first.refresh));
  // A refreshed pair carries no scope: the member is left out, never null.
  const TokenPair second = pair_of(a, std::nullopt);
  EXPECT_EQ(a.body().find("scope"), std::string::npos);

  const auto now = vantorel::db::now_unix();
  auto row = run(vantorel::db::get_valid_refresh_token(*state().pool, sha256_hex(second.refresh), now));
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->rotated_from, sha256_hex(first.refresh));
  auto access = run(vantorel::db::get_valid_access_token(*state().pool, sha256_hex(second.access), now));
  ASSERT_TRUE(access && *access);
  EXPECT_FALSE((*access)->scope);
  EXPECT_EQ(
      count("SELECT revoked FROM refresh_tokens WHERE token_hash = '" + sha256_hex(first.refresh) + "'"), 1);

  // The old refresh token is spent; the old access token runs until it expires.
  EXPECT_EQ(token(refresh_form(first.refresh)).body(),
            oauth_error("invalid_grant", "refresh token is invalid, expired, or revoked"));
  auto old_access = run(vantorel::db::get_valid_access_token(*state().pool, sha256_hex(first.access), now));
  ASSERT_TRUE(old_access);
  EXPECT_TRUE(*old_access);

  // The chain goes on from the new one.
  pair_of(token(refresh_form(second.refresh)), std::nullopt);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM refresh_tokens WHERE rotated_from = '" + sha256_hex(second.refresh) + "'"),
      1);
}

// A refresh token is good during its expiry second and refused from the next one on. The expiries
// are written straight into the database file, so only the lookup's own comparison with the clock
// can tell the two tokens apart.
TEST_F(TokenEndpoint, RefreshTokenValidUntilTheEndOfItsExpirySecond) {
  const TokenPair at_expiry = exchange_new_code();
  const TokenPair past_expiry = exchange_new_code();
  // At the start of a second, so that both requests are answered within it.
  const std::int64_t start = vantorel::db::now_unix();
  while (vantorel::db::now_unix() == start) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::int64_t now = vantorel::db::now_unix();
  const auto set_expiry = [&](const std::string& refresh, std::int64_t expires_at) {
    exec("UPDATE refresh_tokens SET expires_at = " + std::to_string(expires_at) + " WHERE token_hash = '" +
         sha256_hex(refresh) + "'");
  };
  set_expiry(at_expiry.refresh, now);
  set_expiry(past_expiry.refresh, now - 1);

  pair_of(token(refresh_form(at_expiry.refresh)), std::nullopt);
  EXPECT_EQ(token(refresh_form(past_expiry.refresh)).body(),
            oauth_error("invalid_grant", "refresh token is invalid, expired, or revoked"));
  EXPECT_EQ(count("SELECT revoked FROM refresh_tokens WHERE token_hash = '" +
                  sha256_hex(past_expiry.refresh) + "'"),
            0);
}

// The administrator disables a user while its clients exchange codes and refresh tokens: whatever
// the order, the user is left with no token that /mcp admits and no live token row. In the rounds
// that hold the database's write lock, the disable lands after every request in flight has found
// the user active and before any has written its pair; in the others the admin form races them.
TEST_F(TokenEndpoint, DisableRacingGrantsLeavesTheUserNoUsableToken) {
  const auto admin =
      run(vantorel::db::upsert_local_user(svc_.pool(), "hub-root", std::nullopt, "Root", true));
  ASSERT_TRUE(admin);
  const std::string refused_user =
      oauth_error("invalid_grant", "the user of this grant is disabled or unknown");
  const std::string refused_refresh =
      oauth_error("invalid_grant", "refresh token is invalid, expired, or revoked");
  constexpr int kRounds = 6;
  constexpr int kEach = 4;  // codes and refresh tokens of each round
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const bool hold_lock = round % 2 == 0;
    const std::int64_t user = make_user("racer-" + std::to_string(round));
    std::vector<std::string> requests;
    std::vector<TokenPair> issued;  // every pair the user holds, before and during the race
    for (int i = 0; i < kEach; ++i) {
      requests.push_back(token_request(code_form(issue_code(client_, user, "verifier"))));
      issued.push_back(pair_of(token(code_form(issue_code(client_, user, "verifier"))), std::nullopt));
      requests.push_back(token_request(refresh_form(issued.back().refresh)));
    }
    // The admin form's disable, for the rounds that run it in the transaction holding the lock.
    const std::string disable_sql =
        "UPDATE users SET status = 'disabled' WHERE id = " + std::to_string(user) +
        "; UPDATE access_tokens SET revoked = 1 WHERE user_id = " + std::to_string(user) +
        " AND revoked = 0; UPDATE refresh_tokens SET revoked = 1 WHERE user_id = " + std::to_string(user) +
        " AND revoked = 0";

    std::unique_ptr<vantorel::db::Connection> holder;
    if (hold_lock) {
      holder = svc_.held_write_lock();
    } else {
      requests.push_back(http_post_form("/admin/users/disable", "user_id=" + std::to_string(user),
                                        signed_in_cookie(admin->id)));
    }
    std::promise<void> go;
    auto answers = send_together(svc_.port(), requests, go.get_future().share());
    go.set_value();
    if (hold_lock) {
      // Reads pass a held write lock: the requests find their code or token and the user, then wait
      // for the lock to write (far less than the connections' busy time-out).
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_TRUE(holder->exec(disable_sql + "; COMMIT"));
    }
    for (auto& f : answers) {
      const HttpAnswer a = f.get();
      if (a.result_int() == 302) continue;  // the admin form
      if (a.result_int() == 200) {
        issued.push_back(pair_of(a, std::nullopt));
        continue;
      }
      EXPECT_EQ(a.result_int(), 400) << a.body();
      EXPECT_TRUE(a.body() == refused_user || a.body() == refused_refresh) << a.body();
    }

    EXPECT_EQ(count("SELECT status = 'disabled' FROM users WHERE id = " + std::to_string(user)), 1);
    for (const TokenPair& pair : issued) {
      const HttpAnswer at_mcp = send("DELETE /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                                     pair.access + "\r\n\r\n");
      EXPECT_EQ(at_mcp.result_int(), 401);
      EXPECT_EQ(token(refresh_form(pair.refresh)).result_int(), 400);
    }
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM access_tokens WHERE revoked = 0 AND user_id = " +
                    std::to_string(user) +
                    ") + (SELECT COUNT(*) FROM refresh_tokens WHERE revoked = 0 AND user_id = " +
                    std::to_string(user) + ")"),
              0);
  }
}

TEST_F(TokenEndpoint, RefreshOfAnotherClientIsRefusedAndTheTokenStaysGood) {
  const std::string other_client = register_client();
  const TokenPair pair = exchange_new_code();
  EXPECT_EQ(token(refresh_form(pair.refresh, other_client)).body(),
            oauth_error("invalid_grant", "refresh token was issued to a different client"));
  pair_of(token(refresh_form(pair.refresh)), std::nullopt);
}

// Many requests with one refresh token (or one code) at the same moment: exactly one new pair.
TEST_F(TokenEndpoint, ConcurrentUsesGiveOnePair) {
  const TokenPair pair = exchange_new_code();
  const std::string code = issue_code(client_, user_, "verifier");
  struct Race {
    std::string form;
    std::string refusal;
  };
  const Race races[] = {
      {refresh_form(pair.refresh),
       oauth_error("invalid_grant", "refresh token is invalid, expired, or revoked")},
      {code_form(code), oauth_error("invalid_grant", "authorization code is expired or already used")},
  };
  for (const Race& race : races) {
    constexpr int kRequests = 8;
    std::promise<void> go;
    auto answers = send_together(svc_.port(), std::vector<std::string>(kRequests, token_request(race.form)),
                                 go.get_future().share());
    go.set_value();
    int granted = 0;
    for (auto& f : answers) {
      const HttpAnswer a = f.get();
      if (a.result_int() == 200) {
        ++granted;
      } else {
        EXPECT_EQ(a.result_int(), 400);
        EXPECT_EQ(a.body(), race.refusal);
      }
    }
    EXPECT_EQ(granted, 1) << race.form;
  }
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM refresh_tokens WHERE rotated_from = '" + sha256_hex(pair.refresh) + "'"),
      1);
  // Two exchanges and one refresh.
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_tokens"), 3);
}

// A pair that cannot be stored whole (a step of its transaction fails, as it would in a crash
// between the writes) is not stored at all: the code it was to redeem stays unused and the refresh
// token it was to replace stays good, so the client can simply try again. The log names the step
// that failed; a transaction that cannot begin counts as the grant's first write, one that cannot
// commit as the refresh token's insert.
TEST_F(TokenEndpoint, StoreFailuresAreLogged500sAndLeaveNoHalfPair) {
  const TokenPair pair = exchange_new_code();
  const std::string consuming =
      " ERROR vantorel::web::oauth_as: consuming authorization code error=consuming authorization code\n";
  const std::string revoking =
      " ERROR vantorel::web::oauth_as: revoking rotated refresh token error=revoking refresh token\n";
  const std::string storing_access =
      " ERROR vantorel::web::oauth_as: storing access token error=inserting access token\n";
  const std::string storing_refresh =
      " ERROR vantorel::web::oauth_as: storing refresh token error=inserting refresh token\n";
  struct Case {
    const char* name;
    std::string breaks;  // SQL run before the requests
    std::string mends;   // SQL run after them
    bool hold_write_lock;
    std::string exchange_log;  // the log line of the code exchange; empty: not sent
    std::string refresh_log;   // the log line of the refresh; empty: not sent
  };
  const auto refusing = [](const char* when_on) {
    return std::string("CREATE TRIGGER refuse ") + when_on + " BEGIN SELECT RAISE(ABORT, 'full'); END";
  };
  const Case cases[] = {
      {"code spent", refusing("BEFORE UPDATE ON authorization_codes"), "DROP TRIGGER refuse", false,
       consuming, ""},
      {"refresh token revoked", refusing("BEFORE UPDATE ON refresh_tokens"), "DROP TRIGGER refuse", false, "",
       revoking},
      {"access token inserted", refusing("BEFORE INSERT ON access_tokens"), "DROP TRIGGER refuse", false,
       storing_access, storing_access},
      {"refresh token inserted", refusing("BEFORE INSERT ON refresh_tokens"), "DROP TRIGGER refuse", false,
       storing_refresh, storing_refresh},
      // A deferred foreign key that the last insert leaves dangling is refused only by the commit.
      {"commit",
       "CREATE TABLE anchor (id INTEGER PRIMARY KEY); CREATE TABLE dangling (anchor_id INTEGER REFERENCES "
       "anchor(id) DEFERRABLE INITIALLY DEFERRED); CREATE TRIGGER refuse AFTER INSERT ON refresh_tokens "
       "BEGIN INSERT INTO dangling VALUES (1); END",
       "DROP TRIGGER refuse; DROP TABLE dangling; DROP TABLE anchor", false, storing_refresh,
       storing_refresh},
      // Another connection holds the write lock past the busy time-out: the lookups pass, the
      // transaction cannot begin.
      {"begin", "", "", true, consuming, revoking},
  };
  // The token rows and the revoked refresh tokens.
  const auto rows = [&] {
    return std::vector<std::int64_t>{count("SELECT COUNT(*) FROM access_tokens"),
                                     count("SELECT COUNT(*) FROM refresh_tokens"),
                                     count("SELECT SUM(revoked) FROM refresh_tokens")};
  };
  const auto times_in = [](const std::string& log, const std::string& line) {
    int n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  std::vector<std::string> codes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> requests;
    if (!c.exchange_log.empty()) {
      codes.push_back(issue_code(client_, user_, "verifier"));
      requests.push_back(token_request(code_form(codes.back())));
    }
    if (!c.refresh_log.empty()) requests.push_back(token_request(refresh_form(pair.refresh)));
    const auto before = rows();
    if (!c.breaks.empty()) exec(c.breaks);
    const auto holder = c.hold_write_lock ? svc_.held_write_lock() : nullptr;
    CapturedStderr captured;
    std::promise<void> go;
    auto answers = send_together(svc_.port(), requests, go.get_future().share());
    go.set_value();
    for (auto& f : answers) {
      const HttpAnswer a = f.get();
      EXPECT_EQ(a.result_int(), 500);
      EXPECT_EQ(a.body(), "Internal Server Error");
    }
    const std::string log = captured.text();
    if (holder) {
      ASSERT_TRUE(holder->exec("ROLLBACK"));
    }
    if (!c.mends.empty()) exec(c.mends);
    for (const std::string* line : {&c.exchange_log, &c.refresh_log}) {
      if (line->empty()) continue;
      EXPECT_EQ(times_in(log, *line), (c.exchange_log == c.refresh_log ? 2 : 1)) << log;
    }
    EXPECT_EQ(rows(), before);
    if (!c.exchange_log.empty()) {
      EXPECT_EQ(
          count("SELECT used FROM authorization_codes WHERE code_hash = '" + sha256_hex(codes.back()) + "'"),
          0);
    }
  }
  // Every code and the refresh token still work, once.
  for (const std::string& code : codes) pair_of(token(code_form(code)), std::nullopt);
  pair_of(token(refresh_form(pair.refresh)), std::nullopt);
  EXPECT_EQ(token(refresh_form(pair.refresh)).body(),
            oauth_error("invalid_grant", "refresh token is invalid, expired, or revoked"));
}

}  // namespace
