/*
 * Talks to Hub as an OAuth client. hub_oauth_client derives the endpoint URLs and credentials from
 * the configuration. hub_authorize_url makes a fresh PKCE verifier, state and authorization URL;
 * the verifier is what exchange_hub_code must later be given. exchange_hub_code and
 * refresh_hub_token both post a form through request_hub_token, which sorts each failure into a
 * HubTokenFailure text and parses a 200 answer. hub_token_set_from_response then turns the expiry
 * into an absolute time, and refresh_hub_token stores the result.
 */
#include "web/oauth_hub/hub_oauth_client.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <limits>

#include "crypto/base64.hpp"
#include "crypto/crypto.hpp"
#include "sablewick/text.hpp"
#include "web/http/query_encoding.hpp"
#include "web/http/url_joining.hpp"
#include "web/http/whatwg_url.hpp"

namespace vantorel::web {

namespace asio = boost::asio;
namespace json = boost::json;
using sablewick::Error;
using sablewick::Expected;
using sablewick::unexpected;
using sablewick::client::ExchangeRequest;

namespace {

// Used both as the Accept header and as the prefix that the answer's lowercased Content-Type must
// start with.
constexpr std::string_view kJson = "application/json";
// What the service reads of any answer of Hub.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
// The longest access or refresh token taken from Hub: each is sealed into the user's row, and the
// access token travels with every tool call of that user.
constexpr std::size_t kMaxTokenBytes = 16 << 10;

// Every failure that is neither an OAuth error answer nor a parse failure is reported with this
// prefix.
HubTokenFailure other_error(std::string text) {
  return HubTokenFailure{"Other error: " + text};
}
// Fixed text: the caller learns nothing of which member or byte was wrong.
HubTokenFailure parse_failure() {
  return HubTokenFailure{"Failed to parse server response"};
}

// A member that, when present and not null, must be a string.
bool read_optional_string(const json::object& o, std::string_view name, std::optional<std::string>& out) {
  const json::value* v = o.if_contains(name);
  // Absent and null both succeed and leave `out` as it was.
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

// Required member: absent, null or non-string all fail.
bool read_string(const json::object& o, std::string_view name, std::string& out) {
  std::optional<std::string> value;
  if (!read_optional_string(o, name, value) || !value) return false;
  out = std::move(*value);
  return true;
}

// The error-code overload keeps bad JSON from throwing. Valid JSON that is not an object, such as
// "[]", also gives nullopt.
std::optional<json::object> parse_object(std::string_view body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.get_object());
}

// RFC 6749 section 5.2: "error" required, description and URI optional. Its display text.
std::optional<std::string> error_response_text(std::string_view body) {
  // nullopt when "error" is missing or a member has the wrong type; the caller then reports a
  // parse failure instead.
  auto o = parse_object(body);
  if (!o) return std::nullopt;
  std::string code;
  std::optional<std::string> description, uri;
  if (!read_string(*o, "error", code) || !read_optional_string(*o, "error_description", description) ||
      !read_optional_string(*o, "error_uri", uri))
    return std::nullopt;
  // Example: {"error":"invalid_grant","error_description":"expired"} gives "Server returned error
  // response: invalid_grant: expired".
  std::string text = "Server returned error response: " + code;
  if (description) text += ": " + *description;
  if (uri) text += " (see " + *uri + ")";
  return text;
}

std::optional<HubTokenResponse> token_response(std::string_view body) {
  auto o = parse_object(body);
  if (!o) return std::nullopt;
  HubTokenResponse r;
  if (!read_string(*o, "access_token", r.access_token) || !read_string(*o, "token_type", r.token_type) ||
      !read_optional_string(*o, "refresh_token", r.refresh_token) ||
      !read_optional_string(*o, "scope", r.scope))
    return std::nullopt;
  // An oversized token refuses the whole answer rather than being cut. Example: a 16385-byte
  // access token exceeds 16 << 10 (16384).
  if (r.access_token.size() > kMaxTokenBytes || (r.refresh_token && r.refresh_token->size() > kMaxTokenBytes))
    return std::nullopt;
  if (const json::value* v = o->if_contains("expires_in"); v != nullptr && !v->is_null()) {
    // Boost.JSON stores integers that fit as int64 and only larger ones as uint64, so a typical
    // 3600 arrives on the int64 branch.
    if (v->is_uint64()) {
      r.expires_in = v->get_uint64();
    } else if (v->is_int64() && v->get_int64() >= 0) {
      r.expires_in = static_cast<std::uint64_t>(v->get_int64());
    } else {
      // A fraction such as 3600.5, a string, or a negative number refuses the whole answer.
      return std::nullopt;  // seconds are a whole, non-negative number
    }
  }
  return r;
}

// A header value as a message quotes it: visible ASCII and tab as they are, a double quote
// escaped, any other byte as \x and its hexadecimal digits.
std::string quote_header_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"') {
      out += "\\\"";
    } else if ((c >= 0x20 && c < 0x7F) || c == '\t') {
      out += ch;
    } else {
      out += "\\x";
      // No leading zero: byte 0x0A becomes "\xa", while 0x1B becomes "\x1b".
      if (c >= 0x10) out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out += '"';
  return out;
}

// Pairs keep their order and are joined by '&'. An empty list gives an empty body.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string body;
  for (const auto& [name, value] : params) {
    if (!body.empty()) body += '&';
    append_form_urlencoded(body, name);
    body += '=';
    append_form_urlencoded(body, value);
  }
  return body;
}

// Returns the parser's href, not the input text, so the stored auth and token URLs are in the
// parser's form.
Expected<std::string, Error> parsed_href(const std::string& url, const char* failure) {
  auto parsed = parse_whatwg_url(url);
  if (!parsed) return unexpected(Error::wrap(failure, std::move(parsed).error()));
  return parsed->href();
}

}  // namespace

// Redirects are not followed, so each answer comes from the configured URL itself. The body is
// capped at kMaxAnswerBytes, which is 1048576 bytes.
sablewick::client::ExchangeOptions hub_http_options(std::chrono::milliseconds total_timeout) {
  sablewick::client::ExchangeOptions options;
  options.follow_redirects = false;
  options.connect_timeout = std::chrono::seconds(10);
  options.low_speed_bytes_per_second = 1;
  options.low_speed_period = std::chrono::seconds(30);
  options.total_timeout = total_timeout;
  options.max_body_bytes = kMaxAnswerBytes;
  return options;
}

// The client secret may be absent; request_hub_token then sends client_id in the form instead of
// Basic credentials.
Expected<HubOAuthClient, Error> hub_oauth_client(const HubConfig& config) {
  HubOAuthClient client;
  client.client_id = config.client_id;
  auto auth = parsed_href(hub_url(config.issuer, "api/rest/oauth2/auth"), "invalid Hub auth URL");
  if (!auth) return unexpected(std::move(auth).error());
  client.auth_url = std::move(*auth);
  auto token = parsed_href(hub_url(config.issuer, "api/rest/oauth2/token"), "invalid Hub token URL");
  if (!token) return unexpected(std::move(token).error());
  client.token_url = std::move(*token);
  std::string redirect = public_url(config.public_base_url, "oauth/hub/callback");
  // Checked, but sent as written: Hub compares it with the registered redirect URI.
  if (auto parsed = parse_whatwg_url(redirect); !parsed)
    return unexpected(Error::wrap("invalid Hub redirect URL", std::move(parsed).error()));
  client.redirect_url = std::move(redirect);
  client.client_secret = config.client_secret;
  return client;
}

// Each call makes a new verifier and state, so only the values from the call that made the URL
// match that authorization.
Expected<HubAuthorization, Error> hub_authorize_url(const HubConfig& config) {
  auto client = hub_oauth_client(config);
  if (!client) return unexpected(std::move(client).error());
  HubAuthorization out;
  out.pkce_verifier = crypto::random_base64url(32);
  out.state = crypto::random_base64url(16);
  const std::string challenge = crypto::pkce_s256_challenge(out.pkce_verifier);
  std::optional<std::string> scope;
  // Scopes are joined with single spaces: {"openid", "profile"} gives "openid profile", and an
  // empty list gives no scope.
  for (const auto& s : config.scopes) scope = scope ? *scope + " " + s : s;
  // A list holding only "" gives an empty string, which is dropped rather than sent.
  if (scope && scope->empty()) scope.reset();
  out.url = append_query_pairs(client->auth_url, {{"response_type", "code"},
                                                  {"client_id", client->client_id},
                                                  {"state", out.state},
                                                  {"code_challenge", challenge},
                                                  {"code_challenge_method", "S256"},
                                                  {"redirect_uri", client->redirect_url},
                                                  {"scope", scope}});
  return out;
}

asio::awaitable<Expected<HubTokenResponse, HubTokenFailure>> request_hub_token(
    const sablewick::client::HttpClient& http, const HubOAuthClient& client,
    std::vector<std::pair<std::string, std::string>> params) {
  ExchangeRequest request;
  request.method = ExchangeRequest::Method::Post;
  request.url = client.token_url;
  request.headers = {{"Accept", std::string(kJson)}, {"Content-Type", "application/x-www-form-urlencoded"}};
  // Example: id "a b" and secret "x:y" become "a+b:x%3Ay" before base64, so a colon inside either
  // cannot be mistaken for the separator.
  if (client.client_secret) {
    // RFC 6749 section 2.3.1: id and secret are form-encoded before they are joined.
    const std::string credentials =
        form_urlencode(client.client_id) + ":" + form_urlencode(*client.client_secret);
    request.headers.emplace_back(
        "Authorization",
        "Basic " + crypto::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(credentials.data()),
                                                   credentials.size())));
  } else {
    // `params` is taken by value, so this append never reaches the caller's vector.
    params.emplace_back("client_id", client.client_id);
  }
  request.body = form_body(params);

  auto answer = co_await http.exchange(std::move(request));
  if (!answer) {
    // Only a failure to build the request keeps its message; every other kind of exchange failure
    // becomes "Request failed" with no detail.
    if (answer.error().kind == sablewick::client::ExchangeError::Kind::Build)
      co_return unexpected(other_error("failed to prepare request: " + answer.error().message));
    co_return unexpected(HubTokenFailure{"Request failed"});
  }
  // Only exactly 200 counts as success; a 201 takes the error path too.
  if (answer->status != 200) {
    if (answer->body.empty()) co_return unexpected(other_error("server returned empty error response"));
    // A non-200 body that is an OAuth error object yields that error's text; any other non-empty
    // body is a parse failure.
    if (auto text = error_response_text(answer->body))
      co_return unexpected(HubTokenFailure{std::move(*text)});
    co_return unexpected(parse_failure());
  }
  // Checked only when the header is present; an answer without one goes on to the body.
  // Lowercasing lets "Application/JSON; charset=utf-8" pass.
  if (answer->content_type && !sablewick::text::ascii_lower(*answer->content_type).starts_with(kJson)) {
    co_return unexpected(
        other_error("unexpected response Content-Type: " + quote_header_value(*answer->content_type) +
                    ", should be `" + std::string(kJson) + "`"));
  }
  if (answer->body.empty()) co_return unexpected(other_error("server returned empty response body"));
  auto response = token_response(answer->body);
  if (!response) co_return unexpected(parse_failure());
  co_return std::move(*response);
}

db::HubTokenSet hub_token_set_from_response(const HubTokenResponse& response, std::int64_t now) {
  db::HubTokenSet set;
  set.access_token = response.access_token;
  set.refresh_token = response.refresh_token;
  // Without expires_in, expires_at stays as default-constructed.
  if (response.expires_in) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // `room` is the largest addition that cannot overflow. A negative `now` gives the full
    // maximum, since adding to a negative value has more room than that.
    const std::uint64_t room =
        now < 0 ? static_cast<std::uint64_t>(kMax) : static_cast<std::uint64_t>(kMax - now);
    set.expires_at =
        *response.expires_in > room ? kMax : now + static_cast<std::int64_t>(*response.expires_in);
  }
  set.scope = response.scope;
  return set;
}

asio::awaitable<Expected<db::HubTokenSet, Error>> exchange_hub_code(const HubConfig& config, std::string code,
                                                                    std::string pkce_verifier) {
  // The client is rebuilt from the configuration on each exchange, so a bad URL in the
  // configuration fails here too.
  auto client = hub_oauth_client(config);
  if (!client) co_return unexpected(std::move(client).error());
  // The redirect URI is the one the authorization request carried.
  std::vector<std::pair<std::string, std::string>> params = {{"grant_type", "authorization_code"},
                                                             {"code", std::move(code)},
                                                             {"code_verifier", std::move(pkce_verifier)},
                                                             {"redirect_uri", client->redirect_url}};
  auto answer = co_await request_hub_token(*config.http, *client, std::move(params));
  if (!answer) co_return unexpected(hub_code_exchange_error(answer.error()));
  // The expiry is counted from the moment the answer arrives.
  co_return hub_token_set_from_response(*answer, db::now_unix());
}

// Steps in order: load the row, require a refresh token, open it with the master key, require
// UTF-8, ask Hub, then upsert. A failure at any step returns before Hub or the store is touched
// further.
asio::awaitable<Expected<std::string, Error>> refresh_hub_token(const AppState& state, std::int64_t user_id) {
  auto row = co_await db::get_hub_token(*state.pool, user_id);
  if (!row) co_return unexpected(std::move(row).error());
  if (!*row) co_return unexpected(Error("no stored Hub token for user"));
  if (!(*row)->refresh_token_enc)
    co_return unexpected(Error("stored Hub token has no refresh token to refresh with"));
  auto refresh_token = crypto::open_secret(state.master_key, *(*row)->refresh_token_enc);
  if (!refresh_token) co_return unexpected(std::move(refresh_token).error());
  if (!sablewick::text::is_valid_utf8(*refresh_token))
    co_return unexpected(Error("stored refresh token is not valid UTF-8"));
  auto client = hub_oauth_client(state.hub);
  if (!client) co_return unexpected(std::move(client).error());

  std::vector<std::pair<std::string, std::string>> params = {{"grant_type", "refresh_token"},
                                                             {"refresh_token", *refresh_token}};
  auto answer = co_await request_hub_token(*state.hub.http, *client, std::move(params));
  if (!answer) co_return unexpected(hub_refresh_error(answer.error()));
  db::HubTokenSet tokens = hub_token_set_from_response(*answer, db::now_unix());
  // A refresh never loses the stored refresh token: Hub need not send a new one.
  if (!tokens.refresh_token) tokens.refresh_token = std::move(*refresh_token);
  // Copied before `tokens` is moved into the upsert.
  std::string access_token = tokens.access_token;
  auto stored = co_await db::upsert_hub_token(*state.pool, state.master_key, user_id, std::move(tokens));
  if (!stored) co_return unexpected(std::move(stored).error());
  // The access token is returned only after it is stored. If the store fails, the error is
  // returned even though Hub has already issued new tokens.
  co_return access_token;
}

// Example: "Hub authorization-code exchange failed: Request failed".
Error hub_code_exchange_error(const HubTokenFailure& failure) {
  return Error("Hub authorization-code exchange failed: " + failure.text);
}

// Same wrapping as the exchange, with a prefix that names the refresh.
Error hub_refresh_error(const HubTokenFailure& failure) {
  return Error("Hub token refresh failed: " + failure.text);
}

}  // namespace vantorel::web
