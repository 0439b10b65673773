// GET /oauth/hub/callback, where Hub sends the browser back from the sign-in that /login/start
// (web/admin/sign_in_start.hpp) or /authorize began: it checks the answer against the browser's
// pending session, exchanges the code, asks Hub who the user is (web/oauth_hub/hub_identity.hpp),
// completes the sign-in (web/oauth_hub/sign_in_completion.hpp: only allowlisted users are
// admitted, the local user is recorded with its sealed Hub tokens) and signs the browser in.
//
// The authorization endpoint starts the same sign-in when its browser has none (its return path
// is "/authorize?" and its query); the admin pages read the `user_id` the callback leaves in the
// session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "web/http/http_handler.hpp"
#include "web/mod/app_state.hpp"
#include "web/oauth_as/oauth_requests.hpp"

namespace vantorel::web {

// Where a signed-in browser goes when its session held no usable return path.
inline constexpr std::string_view post_login_fallback() {
  return "/healthz";
}

// The plain-text 403 of the two refusals of an admitted Hub identity.
inline constexpr std::string_view kNotAllowlisted = "Access denied: not on the allowlist";
inline constexpr std::string_view kAccountDisabled = "Access denied: this account is disabled";

// GET /oauth/hub/callback. Refusals in this order, each answering at once: Hub's `error` (400),
// no code, no state, no session cookie, a session that does not open, a state other than the
// session's (400 "Bad Request: ..."); a failed code exchange or identity request (500); not on
// the allowlist by login nor by e-mail (403, nothing written); a disabled account (403, the user
// row updated but no Hub token stored). Otherwise the Hub tokens are stored sealed and the
// browser is sent, signed in, to the session's return path when it is safe, else
// post_login_fallback(). No refusal or failure sets a cookie.
boost::asio::awaitable<Response> hub_callback(const AppState& state, const Request& request,
                                              HubCallbackQuery query);

}  // namespace vantorel::web
