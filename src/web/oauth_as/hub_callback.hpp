// The sign-in of a browser through YouTrack Hub: GET /login/start sends the browser to Hub with a
// fresh pending session, and GET /oauth/hub/callback, where Hub sends it back, checks the answer
// against that session, exchanges the code, asks Hub who the user is, admits only allowlisted
// users, records the local user with its sealed Hub tokens and signs the browser in.
//
// The authorization endpoint starts the same sign-in when its browser has none (its return path
// is "/authorize?" and its query); the admin pages read the `user_id` the callback leaves in the
// session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"
#include "web/http/form_decoding.hpp"
#include "web/http/http_handler.hpp"
#include "web/mod/app_state.hpp"

namespace vantorel::web {

// Who Hub says the signed-in user is. `login` is Hub's login, else the e-mail, else the Hub id:
// the text the allowlist and the administrator mark are checked against.
struct HubIdentity {
  std::string id;
  std::string login;
  std::optional<std::string> email;
  std::optional<std::string> name;

  bool operator==(const HubIdentity&) const = default;
};

// GET of Hub's "api/rest/users/me" (fields id, login, name, email) with the user's access token,
// through the Hub HTTP client. Fails with "requesting Hub identity" (no answer; the client's
// error as cause), "Hub identity request failed (<status> <reason>): <body>" (a status outside
// 2xx), or "parsing Hub identity JSON" (the reader's message as cause).
boost::asio::awaitable<sablewick::Expected<HubIdentity, sablewick::Error>> fetch_hub_identity(
    const HubConfig& config, std::string access_token);

// Where a signed-in browser goes when its session held no usable return path.
inline constexpr std::string_view post_login_fallback() {
  return "/healthz";
}

// The plain-text 403 of the two refusals of an admitted Hub identity.
inline constexpr std::string_view kNotAllowlisted = "Access denied: not on the allowlist";
inline constexpr std::string_view kAccountDisabled = "Access denied: this account is disabled";

// GET /login/start: 302 to Hub's authorization URL with a new pending session (the safe
// `return_to`, else "/admin") as the cookie, replacing whatever session the browser had. An
// unusable Hub configuration or a sealing failure answers the HTML 500 page.
boost::asio::awaitable<Response> login_start(const AppState& state, const Request& request,
                                             LoginStartQuery query);

// GET /oauth/hub/callback. Refusals in this order, each answering at once: Hub's `error` (400),
// no code, no state, no session cookie, a session that does not open, a state other than the
// session's (400 "Bad Request: ..."); a failed code exchange or identity request (500); not on
// the allowlist by login nor by e-mail (403, nothing written); a disabled account (403, the user
// row updated but no Hub token stored). Otherwise the Hub tokens are stored sealed and the
// browser is sent, signed in, to the session's return path when it is safe, else
// post_login_fallback(). No refusal or failure sets a cookie.
boost::asio::awaitable<Response> hub_callback(const AppState& state, const Request& request,
                                              HubCallbackQuery query);

// A new database has no allowlist entry, and only a signed-in administrator can add one: when
// the allowlist is empty and `admin_login` is set, that login becomes its first entry (added by
// "VTR_ADMIN_HUB_LOGIN"; logged at INFO). Called once at start-up, before serving. An allowlist
// with any entry is left as it is.
boost::asio::awaitable<sablewick::Expected<void, sablewick::Error>> add_first_allowlist_entry(
    db::Pool& pool, std::optional<std::string> admin_login);

}  // namespace vantorel::web
