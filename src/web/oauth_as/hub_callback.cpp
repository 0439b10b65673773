/*
 * Handles the browser's return from Hub by checking the query against the sealed session cookie
 * that the sign-in start left behind, then exchanging the code with that session's PKCE verifier
 * and asking Hub who the user is. It then lets the sign-in completion decide the verdict, and
 * reseals the same session with the local user id. The state comparison must come before the
 * exchange, so that a code is never spent for a browser that did not start this sign-in.
 */
#include "web/oauth_as/hub_callback.hpp"

#include <optional>
#include <string>
#include <utility>

#include "web/oauth_as/browser_session.hpp"
#include "web/oauth_as/oauth_errors.hpp"
#include "web/oauth_as/redirect_response.hpp"
#include "web/oauth_as/redirect_rules.hpp"
#include "web/oauth_hub/hub_identity.hpp"
#include "web/oauth_hub/hub_oauth_client.hpp"
#include "web/oauth_hub/sign_in_completion.hpp"

namespace vantorel::web {

namespace asio = boost::asio;

namespace {

// Copies the constant into the body; the answer is plain text and sets no cookie.
Response forbidden_text(std::string_view body) {
  return text_response(http::status::forbidden, std::string(body));
}

}  // namespace

asio::awaitable<Response> hub_callback(const AppState& state, const Request& request,
                                       HubCallbackQuery query) {
  // Hub's own refusal wins even when a code came along with it.
  if (query.error) co_return bad_request("Hub login failed: " + *query.error);
  if (!query.code) co_return bad_request("missing code on Hub callback");
  if (!query.state) co_return bad_request("missing state on Hub callback");
  const auto cookie = session_cookie_value(request.message());
  if (!cookie) co_return bad_request("no browser session for Hub callback");
  auto session = open_session_token(state.session_key, *cookie);
  if (!session) co_return bad_request("invalid browser session");
  // The state ties this answer to the sign-in this browser started; without it another page
  // could sign the browser in as someone else.
  if (*query.state != session->hub_state) co_return bad_request("Hub callback state mismatch");

  // A copy, not a move: the session is later resealed whole, so its own verifier must stay intact.
  std::string verifier = session->pkce_verifier;
  auto tokens = co_await exchange_hub_code(state.hub, std::move(*query.code), std::move(verifier));
  if (!tokens) co_return oauth_internal_error("exchanging Hub code", tokens.error());
  // Copied out because `tokens` is moved whole into the sign-in completion below.
  std::string access_token = tokens->access_token;
  auto identity = co_await fetch_hub_identity(state.hub, std::move(access_token));
  if (!identity) co_return oauth_internal_error("fetching Hub identity", identity.error());

  auto completed = co_await complete_hub_sign_in(state, *identity, std::move(*tokens));
  if (!completed) co_return oauth_internal_error("completing Hub login", completed.error());
  // Every verdict has its own case; only kAdmitted goes on to reseal the session.
  switch (completed->verdict) {
    case HubSignIn::Verdict::kNotAllowlisted:
      co_return forbidden_text(kNotAllowlisted);
    case HubSignIn::Verdict::kAccountDisabled:
      co_return forbidden_text(kAccountDisabled);
    case HubSignIn::Verdict::kAdmitted:
      break;
  }

  BrowserSession signed_in = std::move(*session);
  // Taken out of the session, so the cookie sealed below no longer carries the return path.
  const std::optional<std::string> return_to = std::exchange(signed_in.return_to, std::nullopt);
  signed_in.user_id = completed->user_id;
  auto token = seal_session_token(state.session_key, signed_in);
  if (!token) co_return oauth_internal_error("sealing session", token.error());
  // A missing or refused path falls back, e.g. "//evil.example" fails is_safe_return_to and the
  // browser goes to "/healthz".
  const std::string location =
      return_to && is_safe_return_to(*return_to) ? *return_to : std::string(post_login_fallback());
  co_return redirect_response(location, *token);
}

}  // namespace vantorel::web
