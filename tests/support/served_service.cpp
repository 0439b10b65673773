/*
 * Builds an AppState with Hub played by a FakeServer and the store on a SQLite file in a temporary
 * directory. The caller may adjust that state before a ServedRouter serves build_router over it.
 * restart copies the state with fresh HTTP clients and serves again over the same store. Tests
 * reach the store through the pool and run(), or through side connections to the same file, and
 * seal or open cookies with the state's session key.
 */
#include "support/served_service.hpp"

#include <boost/url/parse.hpp>
#include <stdexcept>

#include "sablewick/log.hpp"
#include "web/mod/service_routes.hpp"
#include "web/oauth_hub/hub_oauth_client.hpp"

namespace vtr::test {

using namespace vantorel;

void install_test_log() {
  static const bool installed = [] {
    sablewick::log::install(*sablewick::log::Filter::parse(sablewick::log::Filter::kDefault), false);
    return true;
  }();
  (void)installed;
}

// Ends with the blank line and no body: http_get("/admin") gives "GET /admin HTTP/1.1\r\nHost:
// mcp.example.com\r\n\r\n".
std::string http_get(std::string_view target, std::string_view extra_headers) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: mcp.example.com\r\n" +
         std::string(extra_headers) + "\r\n";
}

// Extra headers go between Content-Type and Content-Length, which counts body bytes: "a=1&b=2"
// gets "Content-Length: 7".
std::string http_post_form(std::string_view target, std::string_view body, std::string_view extra_headers,
                           std::optional<std::string_view> content_type) {
  std::string request = "POST " + std::string(target) + " HTTP/1.1\r\nHost: mcp.example.com\r\n";
  if (content_type) request += "Content-Type: " + std::string(*content_type) + "\r\n";
  request += std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  return request;
}

std::string query_param(std::string_view url, std::string_view name) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return {};
  const auto params = parsed->params(boost::urls::encoding_opts(true));
  const auto it = params.find(name);
  return it == params.end() ? std::string() : std::string((*it).value);
}

// Only the first Set-Cookie header is read, and only if it starts with vtr_session=. The token
// runs to the first ';' or the end: "vtr_session=abc; Path=/" gives "abc".
std::optional<std::string> session_token_of(const HttpAnswer& answer) {
  const auto it = answer.find(boost::beast::http::field::set_cookie);
  if (it == answer.end()) return std::nullopt;
  const std::string_view value = it->value();
  const std::string_view prefix = "vtr_session=";
  if (!value.starts_with(prefix)) return std::nullopt;
  const auto end = value.find(';');
  return std::string(value.substr(prefix.size(), end - prefix.size()));
}

ServedService::ServedService() : ServedService([](web::AppState&) {}) {}

// adjust sees the complete state, pool already open, and may overwrite any field before the first
// serve.
ServedService::ServedService(const std::function<void(web::AppState&)>& adjust, web::McpServiceSettings mcp)
    : mcp_(mcp) {
  auto state = std::make_shared<web::AppState>();
  state->hub.issuer = hub_.url() + "/hub";
  state->hub.client_id = kClientId;
  state->hub.public_base_url = std::string(kPublicBaseUrl) + "/";
  state->hub.scopes = {"offline_access", "YouTrack"};
  state->hub.admin_hub_login = "root";
  state->hub.http = sablewick::client::HttpClient::create(web::hub_http_options());
  state->youtrack_base_url = "https://tracker.example.com";
  state->public_base_url = kPublicBaseUrl;
  state->database_url = "sqlite://" + dir_.file("state.db");
  auto pool = db::open_pool(state->database_url);
  if (!pool) throw std::runtime_error(pool.error().report());
  state->pool = std::move(*pool);
  state->master_key.fill(3);
  state->session_key.fill(9);
  adjust(*state);
  serve(std::move(state));
}

ServedService::~ServedService() = default;

void ServedService::serve(std::shared_ptr<web::AppState> state) {
  state_ = std::move(state);
  served_.emplace(web::build_router(state_, mcp_));
}

// The copy shares the pool and keys, so the store and earlier cookies carry over. state_ goes
// before the router so the router's teardown frees the old state last, and the new router binds a
// fresh port.
void ServedService::restart(const std::function<void(web::AppState&)>& adjust) {
  auto next = std::make_shared<web::AppState>(*state_);
  next->hub.http = sablewick::client::HttpClient::create(web::hub_http_options());
  next->tracker_connections = sablewick::client::make_connection_pools();
  adjust(*next);
  state_.reset();
  served_.reset();
  serve(std::move(next));
}

// A new connection per call, and a missing answer throws with the request line only, cut at the
// first '\r'.
HttpAnswer ServedService::send(const std::string& request) {
  RawClient client(served_->port());
  client.send(request);
  auto answer = client.read_response();
  if (!answer) throw std::runtime_error("no answer to: " + request.substr(0, request.find('\r')));
  return std::move(*answer);
}

std::string ServedService::cookie_header(const web::BrowserSession& session) const {
  auto token = web::seal_session_token(state_->session_key, session);
  if (!token) throw std::runtime_error(token.error().report());
  return "Cookie: vtr_session=" + *token + "\r\n";
}

std::string ServedService::signed_in_cookie(std::int64_t user_id) const {
  return cookie_header({"state-of-a-past-sign-in", "verifier-of-a-past-sign-in", std::nullopt, user_id});
}

web::BrowserSession ServedService::open_session(std::string_view token) const {
  auto session = web::open_session_token(state_->session_key, token);
  if (!session) throw std::runtime_error(session.error().report());
  return std::move(*session);
}

std::unique_ptr<db::Connection> ServedService::side_connection() const {
  auto options = db::parse_sqlite_url(state_->database_url);
  if (!options) throw std::runtime_error(options.error().report());
  auto conn = db::Connection::open(*options);
  if (!conn) throw std::runtime_error(conn.error().report());
  return std::move(*conn);
}

// BEGIN IMMEDIATE takes the write lock at once rather than at the first write.
std::unique_ptr<db::Connection> ServedService::held_write_lock() const {
  auto conn = side_connection();
  if (auto begun = conn->exec("BEGIN IMMEDIATE"); !begun) throw std::runtime_error(begun.error().report());
  return conn;
}

void ServedService::exec_sql(const std::string& sql) const {
  if (auto done = side_connection()->exec(sql); !done) throw std::runtime_error(done.error().report());
}

// Throws on no row, and reads only column 0 of the first row. stmt is declared after conn, so it
// goes before the connection.
std::int64_t ServedService::select_int(const std::string& sql) const {
  auto conn = side_connection();
  auto stmt = conn->prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error().report());
  auto row = stmt->step();
  if (!row) throw std::runtime_error(row.error().report());
  if (!*row) throw std::runtime_error("no row: " + sql);
  auto value = stmt->read_int(0);
  if (!value) throw std::runtime_error(value.error().report());
  return *value;
}

}  // namespace vtr::test
