// POST /token: the token endpoint (RFC 6749). Two grants: authorization_code, with the PKCE S256
// proof (RFC 7636) and single use, and refresh_token, with rotation (the presented token is
// revoked and a new pair issued). Every client is public and identified by its client_id alone:
// no secret and no authorization header is read.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "web/http/http_handler.hpp"
#include "web/mod/app_state.hpp"
#include "web/oauth_as/oauth_requests.hpp"

namespace vantorel::web {

inline constexpr std::int64_t kAccessTokenLifetime = 3600;
inline constexpr std::int64_t kRefreshTokenLifetime = 2592000;  // 30 days

// What a grant gives up for its new pair, in the same transaction that stores the pair.
struct RedeemedCode {
  std::string code_hash;  // marked used, while it is unused and unexpired at `now`
  std::int64_t now = 0;   // the clock of the request that presented it
};
struct RotatedRefreshToken {
  std::string token_hash;  // the SHA-256 hex of the refresh token it replaces: revoked while unrevoked
};

// What a new token pair is issued for.
struct TokenGrant {
  std::string client_id;
  std::int64_t user_id = 0;
  std::optional<std::string> scope;  // the code's scope; none after a refresh
  std::variant<RedeemedCode, RotatedRefreshToken> spends;
};

// Makes an access and a refresh token and stores their digests with their expiries, together with
// what the grant spends and only while the user is active, all or nothing. 200 with the token
// answer and "cache-control: no-store"; 400 invalid_grant when the code or refresh token was spent
// meanwhile, or the user is no longer active; 500 when the pair cannot be stored (nothing is).
boost::asio::awaitable<Response> issue_token_pair(const AppState& state, TokenGrant grant);

// POST /token, given its decoded form body: 200 token answer, 400 OAuth error (invalid_request,
// unsupported_grant_type, invalid_grant) or 500.
boost::asio::awaitable<Response> token_endpoint(const AppState& state, const Request& request,
                                                TokenRequest body);

}  // namespace vantorel::web
