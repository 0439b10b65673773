// The routes served on loopback over a real SQLite file (ServedService), with what the tests of
// the authorization server add: tables of answers, and clients, users and codes made the way the
// service makes them.
#pragma once

#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>
#include <boost/json/parse.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/crypto.hpp"
#include "db/store.hpp"
#include "support/served_service.hpp"

namespace vtr::test {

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
  // The ERROR events of the service are part of what the tests check (through CapturedStderr).
  OAuthService() { install_test_log(); }

  const vantorel::web::AppState& state() const { return svc_.state(); }
  HttpAnswer send(const std::string& request) { return svc_.send(request); }
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return svc_.run(std::move(op));
  }
  // SQL on a side connection of the test's own, for row checks and for breaking the store on
  // purpose.
  void exec(const std::string& sql) const { svc_.exec_sql(sql); }
  std::int64_t count(const std::string& sql) const { return svc_.select_int(sql); }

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

  // An active user made the way the Hub callback makes one.
  std::int64_t make_user(std::string hub_id = "hub-user-1") {
    auto user =
        run(vantorel::db::upsert_local_user(svc_.pool(), std::move(hub_id), "u@example.com", "User", false));
    EXPECT_TRUE(user) << user.error().report();
    return user->id;
  }
  void disable_user(std::int64_t id) {
    auto done = run(vantorel::db::disable_user_and_revoke(svc_.pool(), id));
    EXPECT_TRUE(done) << done.error().report();
  }

  // Registers a client with `redirect_uris` (a JSON array) through /register; its client id.
  std::string register_client(std::string_view redirect_uris_json = R"(["http://127.0.0.1:33418/callback"])",
                              std::string_view name_member = R"("client_name":"Test Client",)") {
    const auto a = send(http_post_form(
        "/register",
        "{" + std::string(name_member) + "\"redirect_uris\":" + std::string(redirect_uris_json) + "}", "",
        "application/json"));
    EXPECT_EQ(a.result_int(), 201) << a.body();
    return std::string(boost::json::parse(a.body()).at("client_id").as_string());
  }

  // The `cookie` header of a browser signed in as `user_id`.
  std::string signed_in_cookie(std::int64_t user_id) const { return svc_.signed_in_cookie(user_id); }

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
        send(http_get("/authorize?" + authorize_query(client_id, verifier, extra) + "&consent=granted",
                      signed_in_cookie(user_id)));
    EXPECT_EQ(a.result_int(), 302) << a.body();
    return query_param(a[boost::beast::http::field::location], "code");
  }

  ServedService svc_;
};

}  // namespace vtr::test
