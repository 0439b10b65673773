// The answers the authorization server and the Hub sign-in share: the OAuth error document, the
// logged 500 that hides its cause from the client, redirects (the only place that sets the
// browser-session cookie), and the plain-text refusal of a request that did not decode.
#pragma once

#include <optional>
#include <string_view>

#include "sablewick/error.hpp"
#include "web/http_handler.hpp"
#include "web/refusal.hpp"

namespace vantorel::web {

inline constexpr std::string_view kOAuthLogTarget = "vantorel::web::oauth_as";

// 400, application/json: {"error":code,"error_description":description}.
Response oauth_error(std::string_view code, std::string_view description);

// Logs an ERROR event (target kOAuthLogTarget) whose message is `context` and whose `error`
// field is the error's own text only (no causes), then answers 500 with the plain text
// "Internal Server Error": neither reaches the client.
Response oauth_internal_error(std::string_view context, const sablewick::Error& error);

// 302 with an empty body and `location`; with a session token also one `set-cookie` carrying it
// as the `vtr_session` browser-session cookie (left out should the token hold a control
// character). A location holding a control character would split or corrupt the head: it is
// never sent; the answer is a logged 500 instead.
Response redirect_response(std::string_view location, const std::optional<std::string>& session_token);

// The OAuth error redirect: `error` and, when present, `state` appended to the redirect URI's
// query (never a description), without a cookie.
Response redirect_with_error(std::string_view redirect_uri, std::string_view code,
                             const std::optional<std::string>& state);

// The plain-text answer of a request refused before its handler ran.
Response refusal_response(const Refusal& refusal);

}  // namespace vantorel::web
