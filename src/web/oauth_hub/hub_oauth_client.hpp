// The service as an OAuth 2.0 client of YouTrack Hub (RFC 6749 authorization code grant with PKCE
// S256, RFC 7636, and the refresh token grant): the authorization URL a browser is sent to, the
// token requests, and how Hub's token answers are read.
//
// Every request to Hub goes through the Hub HTTP client of HubConfig, which follows no redirect;
// it connects within 10 s, gives up on an answer that sends less than 1 byte per second for 30 s
// and on any request after 60 s in all, so that no Hub, silent or trickling, holds a sign-in, a
// tool call or the shutdown for long. It reads at most 1 MiB of an answer (a token answer is a
// few KiB), and a token answer whose access or refresh token is longer than 16 KiB is no token
// answer: Hub's answers are sealed, stored and sent on with every tool call, so their size is
// the service's to bound. Nothing is kept between requests: the client description is rebuilt
// for every use.
//
// The coroutines take their arguments by reference: the caller keeps them alive until the
// operation ends (it awaits it at once).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/store.hpp"
#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"
#include "web/mod/app_state.hpp"

namespace vantorel::web {

// What every OAuth request to Hub needs.
struct HubOAuthClient {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string auth_url;      // serialised
  std::string token_url;     // serialised
  std::string redirect_url;  // the public base URL without trailing "/", then "/oauth/hub/callback"
};

// Fails with "invalid Hub auth URL", "invalid Hub token URL" or "invalid Hub redirect URL", the
// URL parser's error as the cause.
sablewick::Expected<HubOAuthClient, sablewick::Error> hub_oauth_client(const HubConfig& config);

// Where a browser starts its sign-in at Hub, with the values the caller keeps in the browser
// session to finish it.
struct HubAuthorization {
  std::string url;
  std::string state;          // 16 random bytes, base64url: 22 characters
  std::string pkce_verifier;  // 32 random bytes, base64url: 43 characters
};

// The authorization URL carries, in this order: response_type=code, client_id, state,
// code_challenge (S256 of the verifier), code_challenge_method=S256, redirect_uri, and scope (the
// configured scopes joined by blanks) unless that is empty. Contacts nothing.
sablewick::Expected<HubAuthorization, sablewick::Error> hub_authorize_url(const HubConfig& config);

// A token answer as Hub sends it (RFC 6749 section 5.1).
struct HubTokenResponse {
  std::string access_token;
  std::string token_type;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;  // the granted scopes, separated by blanks
};

// The display text of a failed token request: "Server returned error response: ...",
// "Failed to parse server response", "Request failed" or "Other error: ...".
struct HubTokenFailure {
  std::string text;
};

// The token request shared by the code exchange and the refresh: POST of the form `params` to
// the token URL with Accept and Content-Type, the client authenticated by HTTP Basic (form-encoded
// id and secret) when it has a secret and by "client_id" in the body otherwise; then the answer
// checks, in order: status 200, a JSON content type when one is named, a body, a token answer.
boost::asio::awaitable<sablewick::Expected<HubTokenResponse, HubTokenFailure>> request_hub_token(
    const sablewick::client::HttpClient& http, const HubOAuthClient& client,
    std::vector<std::pair<std::string, std::string>> params);

// Exchanges the code Hub sent back to the callback, with the PKCE verifier of its sign-in.
boost::asio::awaitable<sablewick::Expected<db::HubTokenSet, sablewick::Error>> exchange_hub_code(
    const HubConfig& config, std::string code, std::string pkce_verifier);

// expires_at is `now` plus expires_in when Hub named it; the token type is not kept.
db::HubTokenSet hub_token_set_from_response(const HubTokenResponse& response, std::int64_t now);

// Renews the user's stored Hub tokens with the stored refresh token, stores the result (keeping
// the old refresh token when Hub sends none) and returns the new access token. A failure changes
// nothing in the store.
boost::asio::awaitable<sablewick::Expected<std::string, sablewick::Error>> refresh_hub_token(
    const AppState& state, std::int64_t user_id);

// "Hub authorization-code exchange failed: " and "Hub token refresh failed: ", followed by the
// failure's text; the failure is not kept as a cause.
sablewick::Error hub_code_exchange_error(const HubTokenFailure& failure);
sablewick::Error hub_refresh_error(const HubTokenFailure& failure);

// The Hub HTTP client's settings (see above); tests shorten the total time-out.
inline constexpr std::chrono::milliseconds kHubRequestTimeout{60'000};
sablewick::client::ExchangeOptions hub_http_options(
    std::chrono::milliseconds total_timeout = kHubRequestTimeout);

}  // namespace vantorel::web
