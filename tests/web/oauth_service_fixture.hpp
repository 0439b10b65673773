// The service's routes served on loopback over a real SQLite file, for the tests of the
// authorization server: plain HTTP requests in, whole answers out, and the store reached through
// its own operations (or a side connection for what the store never does itself).
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/crypto.hpp"
#include "db/store.hpp"
#include "sablewick/log.hpp"
#include "support/loopback_http.hpp"
#include "support/served_router.hpp"
#include "support/temp_dir.hpp"
#include "web/browser_session.hpp"
#include "web/hub_oauth_client.hpp"
#include "web/service_routes.hpp"

namespace vtr::test {

// The process-wide logger, installed once: the ERROR events of the service are part of what the
// tests check (through CapturedStderr).
inline void install_test_logger() {
  static std::once_flag once;
  std::call_once(once,
                 [] { sablewick::log::install(*sablewick::log::Filter::parse("vantorel=info"), false); });
}

inline std::string get_request(std::string_view target, std::string_view extra_headers = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(extra_headers) +
         "\r\n";
}

// A POST with `content_type` (none: no such header) and `body`.
inline std::string post_request(std::string_view target, std::optional<std::string_view> content_type,
                                std::string_view body) {
  std::string out = "POST " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n";
  if (content_type) out += "Content-Type: " + std::string(*content_type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

inline std::string form_post(std::string_view target, std::string_view body) {
  return post_request(target, "application/x-www-form-urlencoded", body);
}

// The decoded query of a URL as name -> value ("+" read as a space).
inline std::map<std::string, std::string> query_of(std::string_view url) {
  std::map<std::string, std::string> out;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return out;
  for (const auto& param : parsed->params(boost::urls::encoding_opts(true))) out[param.key] = param.value;
  return out;
}

// One row of a table of requests and their answers. The framework's refusal texts end in the
// decoder's own message: for those (`prefix`) only the beginning of the body is compared.
struct AnswerCase {
  const char* name;
  std::string request;
  unsigned status;
  std::string body;
  bool prefix = false;
};

class OAuthService : public ::testing::Test {
 protected:
  static constexpr std::string_view kCallback = "http://127.0.0.1:33418/callback";

  explicit OAuthService(std::string public_base_url = "https://mcp.example.com") {
    install_test_logger();
    auto pool = vantorel::db::open_pool("sqlite://" + db_path());
    if (!pool) throw std::runtime_error(pool.error().report());
    auto state = std::make_shared<vantorel::web::AppState>();
    state->hub.issuer = "https://hub.example.com/hub";
    state->hub.client_id = "vantorel-at-hub";
    state->hub.public_base_url = public_base_url + "/";
    state->hub.scopes = {"0-0-0-0-0", "offline_access"};
    state->hub.http = sablewick::client::HttpClient::create(vantorel::web::hub_http_options());
    state->public_base_url = std::move(public_base_url);
    state->pool = std::move(pool).value();
    state->master_key.fill(1);
    state->session_key.fill(7);
    state_ = state;
    served_ = std::make_unique<ServedRouter>(vantorel::web::build_router(state_));
  }

  std::string db_path() const { return dir_.file("state.db"); }
  const vantorel::web::AppState& state() const { return *state_; }

  HttpAnswer send(const std::string& request) {
    RawClient c(served_->port());
    c.send(request);
    auto a = c.read_response();
    if (!a) throw std::runtime_error("no answer to: " + request.substr(0, 120));
    return std::move(*a);
  }

  // Runs one store operation to its end on a private io_context of the calling thread.
  // Sends the case's request and checks its status and body; the answer, for further checks.
  HttpAnswer expect_answer(const AnswerCase& c) {
    HttpAnswer a = send(c.request);
    EXPECT_EQ(a.result_int(), c.status) << c.name;
    if (c.prefix) {
      EXPECT_TRUE(a.body().starts_with(c.body)) << c.name << ": " << a.body();
    } else {
      EXPECT_EQ(a.body(), c.body) << c.name;
    }
    return a;
  }

  template <class T>
  static T run(boost::asio::awaitable<T> op) {
    boost::asio::io_context io;
    std::optional<T> out;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(op)); },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    io.run();
    return std::move(*out);
  }

  // An active user made the way the Hub callback makes one.
  std::int64_t make_user(std::string hub_id = "hub-user-1") {
    auto user = run(vantorel::db::upsert_local_user(state_->pool.operator*(), std::move(hub_id),
                                                    "u@example.com", "User", false));
    EXPECT_TRUE(user) << user.error().report();
    return user->id;
  }
  void disable_user(std::int64_t id) {
    auto done = run(vantorel::db::disable_user_and_revoke(*state_->pool, id));
    EXPECT_TRUE(done) << done.error().report();
  }

  // Registers a client with `redirect_uris` (a JSON array) through /register; its client id.
  std::string register_client(std::string_view redirect_uris_json = R"(["http://127.0.0.1:33418/callback"])",
                              std::string_view name_member = R"("client_name":"Test Client",)") {
    const auto a = send(post_request(
        "/register", "application/json",
        "{" + std::string(name_member) + "\"redirect_uris\":" + std::string(redirect_uris_json) + "}"));
    EXPECT_EQ(a.result_int(), 201) << a.body();
    return std::string(boost::json::parse(a.body()).at("client_id").as_string());
  }

  // The `cookie` header of a browser signed in as `user_id`, sealed with the service's key.
  std::string signed_in_cookie(std::int64_t user_id) const {
    auto token = vantorel::web::seal_session_token(
        state_->session_key,
        vantorel::web::BrowserSession{"hub-state", "hub-verifier", std::nullopt, user_id});
    return "Cookie: vtr_session=" + *token + "\r\n";
  }

  // A full query of /authorize for `client_id` with the S256 challenge of `verifier`.
  static std::string authorize_query(std::string_view client_id, std::string_view verifier,
                                     std::string_view extra = "&state=xyz") {
    return "response_type=code&client_id=" + std::string(client_id) +
           "&redirect_uri=http%3A%2F%2F127.0.0.1%3A33418%2Fcallback&code_challenge=" +
           vantorel::crypto::pkce_s256_challenge(verifier) + "&code_challenge_method=S256" +
           std::string(extra);
  }

  // The code that a signed-in, consenting user gets for `client_id` (empty when none came back).
  std::string issue_code(std::string_view client_id, std::int64_t user_id, std::string_view verifier,
                         std::string_view extra = "&state=xyz") {
    const auto a =
        send(get_request("/authorize?" + authorize_query(client_id, verifier, extra) + "&consent=granted",
                         signed_in_cookie(user_id)));
    EXPECT_EQ(a.result_int(), 302) << a.body();
    return query_of(std::string(a[boost::beast::http::field::location]))["code"];
  }

  // A side connection of the test's own, for row checks and for breaking the store on purpose.
  std::unique_ptr<vantorel::db::Connection> side_connection() const {
    vantorel::db::SqliteOptions options;
    options.filename = db_path();
    auto conn = vantorel::db::Connection::open(options);
    if (!conn) throw std::runtime_error(conn.error().report());
    return std::move(conn).value();
  }
  void exec(const std::string& sql) const {
    auto done = side_connection()->exec(sql);
    ASSERT_TRUE(done) << done.error().report();
  }
  std::int64_t count(const std::string& sql) const {
    auto conn = side_connection();
    auto stmt = conn->prepare(sql);
    EXPECT_TRUE(stmt);
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    return *stmt->read_int(0);
  }

  TempDir dir_;
  std::shared_ptr<const vantorel::web::AppState> state_;
  std::unique_ptr<ServedRouter> served_;
};

}  // namespace vtr::test
