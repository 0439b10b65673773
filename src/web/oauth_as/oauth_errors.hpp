// How the OAuth routes (the authorization server's and the sign-in through Hub) refuse a request
// or report a failure: the OAuth error document, the plain-text 400 of a request that cannot be
// trusted with a redirect, the error redirect to a trusted client, and the logged 500 that hides
// its cause from the client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sablewick/error.hpp"
#include "web/http/http_handler.hpp"

namespace vantorel::web {

inline constexpr std::string_view kOAuthLogTarget = "vantorel::web::oauth_as";

// 400, application/json: {"error":code,"error_description":description}.
Response oauth_error(std::string_view code, std::string_view description);

// 400 with the plain text "Bad Request: " and `reason`: /authorize before the client and its
// redirect URI are trusted, and the Hub callback.
Response bad_request(std::string_view reason);

// The OAuth error redirect: `error` and, when present, `state` appended to the redirect URI's
// query (never a description), without a cookie.
Response redirect_with_error(std::string_view redirect_uri, std::string_view code,
                             const std::optional<std::string>& state);

// Logs an ERROR event (target kOAuthLogTarget) whose message is `context` and whose `error`
// field is the error's own text only (its outermost phrase, no causes), then answers 500 with
// the plain text "Internal Server Error": neither reaches the client.
Response oauth_internal_error(std::string_view context, const sablewick::Error& error);

}  // namespace vantorel::web
