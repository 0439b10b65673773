// The routes of the http transport served in this process on loopback, over a real SQLite file,
// with Hub played by a FakeServer: for the tests of the sign-in and the admin pages, which need
// to look into the store and to build sessions of their own.
//
//   ServedService svc;                          // Hub issuer svc.hub().url() + "/hub"
//   auto a = svc.send(http_get("/admin", svc.cookie_header(session)));
//   auto users = svc.run(db::list_local_users(svc.pool()));
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/store.hpp"
#include "support/async_run.hpp"
#include "support/fake_server.hpp"
#include "support/loopback_http.hpp"
#include "support/served_router.hpp"
#include "support/temp_dir.hpp"
#include "web/mcp/mcp_transport.hpp"
#include "web/mod/app_state.hpp"
#include "web/oauth_as/browser_session.hpp"

namespace vtr::test {

// Installs the process-wide logger once, with the default filter (the service's INFO and ERROR
// events), so that a test can capture what the service logs.
void install_test_log();

// "GET <target> HTTP/1.1" with Host and the extra header lines (each ending in "\r\n").
std::string http_get(std::string_view target, std::string_view extra_headers = "");
// A form POST: content type application/x-www-form-urlencoded unless `content_type` says
// otherwise (none: no such header).
std::string http_post_form(
    std::string_view target, std::string_view body, std::string_view extra_headers = "",
    std::optional<std::string_view> content_type = "application/x-www-form-urlencoded");

// The token of the answer's `vtr_session` cookie; none when it sets none.
std::optional<std::string> session_token_of(const HttpAnswer& answer);

// The decoded value ("+" read as a space) of a query parameter of a URL or request target; empty
// when it has none.
std::string query_param(std::string_view url, std::string_view name);

class ServedService {
 public:
  static constexpr const char* kPublicBaseUrl = "https://mcp.example.com";
  static constexpr const char* kClientId = "vantorel-svc";

  // Serves at once. The administrator login is "root"; the master and session keys are fixed.
  // `adjust` changes the state before it is served; `mcp` are the settings of /mcp.
  ServedService();
  explicit ServedService(const std::function<void(vantorel::web::AppState&)>& adjust,
                         vantorel::web::McpServiceSettings mcp = {});
  ~ServedService();
  ServedService(const ServedService&) = delete;
  ServedService& operator=(const ServedService&) = delete;

  // Serves anew over a state changed by `adjust` (same store, new Hub HTTP client).
  void restart(const std::function<void(vantorel::web::AppState&)>& adjust);

  const vantorel::web::AppState& state() const { return *state_; }
  vantorel::db::Pool& pool() { return *state_->pool; }
  FakeServer& hub() { return hub_; }
  unsigned short port() const { return served_->port(); }

  // One request on a new connection, and its answer.
  HttpAnswer send(const std::string& request);

  // The `Cookie:` header line carrying `session` sealed with the service's session key.
  std::string cookie_header(const vantorel::web::BrowserSession& session) const;
  // The session of a signed-in user.
  std::string signed_in_cookie(std::int64_t user_id) const;
  vantorel::web::BrowserSession open_session(std::string_view token) const;

  // Runs a store operation (or any coroutine) to its end.
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return runner_.run(std::move(op));
  }
  // Runs SQL on a connection of its own: for states no store operation makes.
  void exec_sql(const std::string& sql) const;
  // The first column of the first row of a query, on a connection of its own.
  std::int64_t select_int(const std::string& sql) const;
  // A connection of the caller's own to the service's database file, beside the service's pool:
  // for a transaction that the test holds open while the service works.
  std::unique_ptr<vantorel::db::Connection> side_connection() const;
  // A side connection that holds the database's write lock (BEGIN IMMEDIATE) until it is let go:
  // the service's writes wait for it, and fail once SQLite's busy time-out has passed.
  std::unique_ptr<vantorel::db::Connection> held_write_lock() const;

 private:
  void serve(std::shared_ptr<vantorel::web::AppState> state);

  vantorel::web::McpServiceSettings mcp_;

  AsyncRunner runner_;
  FakeServer hub_;
  TempDir dir_;
  // Declared before the state, which is let go first: the routes hold its last reference and
  // free it, with the Hub HTTP client, while the worker threads that client ran on still exist.
  std::optional<ServedRouter> served_;
  std::shared_ptr<vantorel::web::AppState> state_;
};

}  // namespace vtr::test
