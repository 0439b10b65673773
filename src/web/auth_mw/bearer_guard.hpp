// The bearer guard of /mcp: admits a request only when its `authorization` header carries an
// access token that the token endpoint issued, that is neither revoked nor expired, and whose user
// is "active", and hands the caller on as a Principal in the request's extensions. It runs before
// the request's body is read (RouteOptions::guard), so a caller without a token never gets a large
// body read, and it keeps no state between requests: a revocation or a disable takes effect on the
// next request.
//
// Every refusal is 401 with the body "Unauthorized" and the challenge
//   www-authenticate: Bearer resource_metadata="<public base>/.well-known/oauth-protected-resource",
//                     scope="offline_access", error="invalid_token"
// the same whatever was wrong; the reason goes only to a DEBUG event (target
// vantorel::web::auth_mw). A failed token lookup is an ERROR event and an empty 500.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/http/http_handler.hpp"
#include "web/http/router.hpp"
#include "web/mod/app_state.hpp"

namespace vantorel::web {

inline constexpr std::string_view kAuthLogTarget = "vantorel::web::auth_mw";

// The authenticated caller of one HTTP request to /mcp, copied from its access-token row. Only
// `user_id` is read (to build the caller's tracker client); the others travel with it.
struct Principal {
  std::int64_t user_id = 0;
  std::string client_id;
  std::optional<std::string> scope;
};

// The rejection reasons of the DEBUG event.
inline constexpr std::string_view kMissingToken = "missing or malformed bearer token";
inline constexpr std::string_view kInvalidToken = "the access token is invalid, expired, or revoked";

// The token of an `authorization` header value: "Bearer " or "bearer " and the rest trimmed of
// spaces and tabs; none when the value is empty, holds a byte outside tab and 0x20..0x7E, has
// another prefix, or leaves nothing.
std::optional<std::string_view> bearer_token(std::string_view authorization);

// Checks the first `authorization` header of `head`: none when the request is admitted (its
// Principal then put into `extensions`), else the refusal to answer.
boost::asio::awaitable<std::optional<Response>> require_bearer(const AppState& state, const HttpRequest& head,
                                                               RequestExtensions& extensions);

// The 401 with the challenge under `public_base_url`, after the DEBUG event naming `reason`. A
// challenge that cannot be a header value (a control byte other than tab in the base URL) makes
// it a plain-text 500 "failed to parse header value".
Response unauthorized_response(std::string_view public_base_url, std::string_view reason);

// require_bearer as the guard of a route.
RouteGuard bearer_guard(std::shared_ptr<const AppState> state);

}  // namespace vantorel::web
