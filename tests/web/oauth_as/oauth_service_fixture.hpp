// The routes served on loopback over a real SQLite file (ServedService), with what the tests of
// the authorization server add: tables of answers, and clients, users and codes made the way the
// service makes them.
#pragma once

#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

  // The hidden inputs of a page's form, names and values as a browser reads them, in page order.
  static std::vector<std::pair<std::string, std::string>> hidden_inputs(const std::string& page) {
    static const std::regex input(R"re(<input type="hidden" name="([^"]*)" value="([^"]*)">)re");
    std::vector<std::pair<std::string, std::string>> inputs;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), input); it != std::sregex_iterator(); ++it)
      inputs.emplace_back(html_unescape((*it)[1].str()), html_unescape((*it)[2].str()));
    return inputs;
  }
  // The consent page's `consent_token` input; empty when the page has none.
  static std::string consent_token_of(const std::string& page) {
    for (auto& [name, value] : hidden_inputs(page))
      if (name == "consent_token") return value;
    return {};
  }
  // The query a browser sends when its user presses the button of `consent` on a consent page: the
  // form's hidden inputs in page order, then the button's own pair.
  static std::string consent_form_query(const std::string& page, std::string_view consent = "granted") {
    std::string query;
    for (const auto& [name, value] : hidden_inputs(page))
      query += boost::urls::encode(name, boost::urls::unreserved_chars) + "=" +
               boost::urls::encode(value, boost::urls::unreserved_chars) + "&";
    return query + "consent=" + std::string(consent);
  }

  // A signed-in browser asks /authorize with `query`, gets the consent page and presses Authorize
  // on it: the answer to that press.
  HttpAnswer press_authorize(const std::string& query, const std::string& cookie) {
    const auto page = send(http_get("/authorize?" + query, cookie));
    EXPECT_EQ(page.result_int(), 200) << page.body();
    return send(http_get("/authorize?" + consent_form_query(page.body()), cookie));
  }

  // The code that a signed-in, consenting user gets for `client_id` (empty when none came back).
  std::string issue_code(std::string_view client_id, std::int64_t user_id, std::string_view verifier,
                         std::string_view extra = "&state=xyz") {
    const auto a = press_authorize(authorize_query(client_id, verifier, extra), signed_in_cookie(user_id));
    EXPECT_EQ(a.result_int(), 302) << a.body();
    return query_param(a[boost::beast::http::field::location], "code");
  }

  ServedService svc_;

 private:
  // The five entities the pages write, back to their characters.
  static std::string html_unescape(const std::string& text) {
    static const std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#x27;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      bool replaced = false;
      for (const auto& [entity, c] : entities) {
        if (std::string_view(text).substr(i).starts_with(entity)) {
          out += c;
          i += entity.size();
          replaced = true;
          break;
        }
      }
      if (!replaced) out += text[i++];
    }
    return out;
  }
};

}  // namespace vtr::test
