#include "web/oauth_as/authorize_endpoint.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "crypto/crypto.hpp"
#include "db/store.hpp"
#include "web/http/query_encoding.hpp"
#include "web/oauth_as/browser_session.hpp"
#include "web/oauth_as/consent_token.hpp"
#include "web/oauth_as/oauth_documents.hpp"
#include "web/oauth_as/oauth_errors.hpp"
#include "web/oauth_as/redirect_response.hpp"
#include "web/oauth_as/redirect_rules.hpp"
#include "web/oauth_hub/hub_oauth_client.hpp"
#include "web/templates/page_response.hpp"
#include "web/templates/pages.hpp"

namespace vantorel::web {

namespace asio = boost::asio;

namespace {

// Byte for byte among the client's registered URIs, and still allowed by today's rule.
bool is_registered_callback(const std::string& stored_uris, const std::string& redirect_uri) {
  const std::vector<std::string> registered = read_redirect_uris(stored_uris);
  return std::find(registered.begin(), registered.end(), redirect_uri) != registered.end() &&
         is_allowed_redirect_uri(redirect_uri);
}

// Nobody is signed in: a fresh sign-in at Hub whose browser session remembers this request.
Response send_to_hub(const AppState& state, const std::optional<std::string>& raw_query) {
  auto hub = hub_authorize_url(state.hub);
  if (!hub) return oauth_internal_error("building Hub authorize URL", hub.error());
  const BrowserSession session{hub->state, hub->pkce_verifier, "/authorize?" + raw_query.value_or(""),
                               std::nullopt};
  auto token = seal_session_token(state.session_key, session);
  if (!token) return oauth_internal_error("sealing session", token.error());
  return redirect_response(hub->url, *token);
}

// The consent page holds a token that grants in this browser's name: no cache on the way, and not
// the browser's own, may keep it for whoever comes next.
Response consent_page_response(const ConsentPage& page) {
  Response answer = page_response(render(page));
  answer.message.set(http::field::cache_control, "no-store");
  return answer;
}

}  // namespace

asio::awaitable<Response> authorize_endpoint(const AppState& state, const Request& request,
                                             AuthorizeQuery query) {
  if (!query.client_id) co_return bad_request("missing client_id");
  if (!query.redirect_uri) co_return bad_request("missing redirect_uri");

  std::string client_id = *query.client_id;
  auto client = co_await db::get_oauth_client(*state.pool, std::move(client_id));
  if (!client) co_return oauth_internal_error("loading client", client.error());
  if (!*client) co_return bad_request("unknown client_id");
  const std::string& redirect_uri = *query.redirect_uri;
  if (!is_registered_callback((*client)->redirect_uris, redirect_uri))
    co_return bad_request("redirect_uri does not exactly match a registered, allowed callback");

  // From here on the redirect URI is trusted: refusals go back to the client there.
  if (query.response_type != "code")
    co_return redirect_with_error(redirect_uri, "unsupported_response_type", query.state);
  if (query.code_challenge_method != "S256" || !query.code_challenge)
    co_return redirect_with_error(redirect_uri, "invalid_request", query.state);

  const std::optional<BrowserSession> session =
      read_browser_session(session_cookie_value(request.message()), state.session_key);
  if (!session || !session->user_id) co_return send_to_hub(state, request.query());

  const std::int64_t user_id = *session->user_id;
  auto user = co_await db::get_local_user(*state.pool, user_id);
  if (!user) co_return oauth_internal_error("loading signed-in user", user.error());
  if (!*user || (*user)->status != "active")
    co_return redirect_with_error(redirect_uri, "access_denied", query.state);

  ConsentPage page = consent_page_model((*client)->client_name, query);
  page.consent_token = consent_token(state.session_key, *session, page.params);
  if (!query.consent) co_return consent_page_response(page);
  if (*query.consent != "granted") co_return redirect_with_error(redirect_uri, "access_denied", query.state);
  // A grant counts only as the answer of the page this browser was shown for these very members:
  // another site can send the browser here with consent=granted, but it cannot know the token.
  // Such a request shows the page again, so the user decides there.
  if (!consent_token_matches(page.consent_token, query.consent_token)) co_return consent_page_response(page);

  const std::string code = crypto::random_token();
  std::string code_hash = crypto::sha256_hex(code);
  std::string code_client = *query.client_id;
  std::string code_redirect = redirect_uri;
  std::optional<std::string> challenge = query.code_challenge;
  std::optional<std::string> scope = query.scope;
  const std::int64_t expires_at = db::now_unix() + kCodeLifetime;
  auto inserted = co_await db::insert_authorization_code(
      *state.pool, std::move(code_hash), std::move(code_client), user_id, std::move(code_redirect),
      std::move(challenge), std::move(scope), expires_at);
  if (!inserted) co_return oauth_internal_error("issuing authorization code", inserted.error());
  co_return redirect_response(append_query_pairs(redirect_uri, {{"code", code}, {"state", query.state}}));
}

ConsentPage consent_page_model(const std::optional<std::string>& client_name, const AuthorizeQuery& query) {
  ConsentPage page{client_name.value_or("An application"), query.scope.value_or("offline_access"), {}, {}};
  const std::pair<std::string_view, const std::optional<std::string>*> members[] = {
      {"response_type", &query.response_type},
      {"client_id", &query.client_id},
      {"redirect_uri", &query.redirect_uri},
      {"code_challenge", &query.code_challenge},
      {"code_challenge_method", &query.code_challenge_method},
      {"state", &query.state},
      {"scope", &query.scope},
  };
  for (const auto& [name, value] : members)
    if (*value) page.params.emplace_back(name, **value);
  return page;
}

}  // namespace vantorel::web
