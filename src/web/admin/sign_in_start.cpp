/*
 * Starts a browser's Hub sign-in. login_start builds a pending BrowserSession holding the return
 * path plus the Hub state and PKCE verifier from hub_authorize_url. It seals the session with the
 * session key and redirects to Hub with the sealed token. Any failure answers the admin 500 page.
 */
#include "web/admin/sign_in_start.hpp"

#include <string_view>
#include <utility>

#include "web/admin/admin_pages.hpp"
#include "web/http/form_decoding_impl.hpp"
#include "web/oauth_as/browser_session.hpp"
#include "web/oauth_as/redirect_response.hpp"
#include "web/oauth_as/redirect_rules.hpp"
#include "web/oauth_hub/hub_oauth_client.hpp"
#include "web/templates/page_response.hpp"
#include "web/templates/pages.hpp"

namespace vantorel::web {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kDefaultReturnTo = "/admin";

}  // namespace

// In the record's namespace itself, not an unnamed one: the decoders find it by argument-dependent
// lookup.
static const auto& fields_of(std::type_identity<LoginStartQuery>) {
  // return_to carries no required flag, so the query may omit it and login_start falls back to
  // /admin.
  static const FormFields<LoginStartQuery, 1> fields = {{{"return_to", &LoginStartQuery::return_to}}};
  return fields;
}

VTR_FORM_RECORD(LoginStartQuery)

Response sign_in_page() {
  return page_response(render_sign_in_page());
}

asio::awaitable<Response> login_start(const AppState& state, const Request&, LoginStartQuery query) {
  BrowserSession session;
  // An absent return_to, and one that is_safe_return_to rejects, both fall back to /admin without
  // an error.
  session.return_to = query.return_to && is_safe_return_to(*query.return_to) ? *query.return_to
                                                                             : std::string(kDefaultReturnTo);
  auto hub = hub_authorize_url(state.hub);
  if (!hub) co_return admin_internal_error("building Hub authorize URL", hub.error());
  session.hub_state = std::move(hub->state);
  session.pkce_verifier = std::move(hub->pkce_verifier);
  auto token = seal_session_token(state.session_key, session);
  if (!token) co_return admin_internal_error("sealing session", token.error());
  co_return redirect_response(hub->url, *token);
}

}  // namespace vantorel::web
