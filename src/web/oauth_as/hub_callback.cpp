#include "web/oauth_as/hub_callback.hpp"

#include <utility>

#include "db/store.hpp"
#include "sablewick/json_record.hpp"
#include "sablewick/log.hpp"
#include "web/admin/admin_pages.hpp"
#include "web/http/query_encoding.hpp"
#include "web/http/url_joining.hpp"
#include "web/oauth_as/browser_session.hpp"
#include "web/oauth_as/oauth_errors.hpp"
#include "web/oauth_as/redirect_response.hpp"
#include "web/oauth_as/redirect_rules.hpp"
#include "web/oauth_hub/hub_oauth_client.hpp"

namespace vantorel::web {

namespace asio = boost::asio;
namespace log = sablewick::log;
using sablewick::Error;
using sablewick::Expected;
using sablewick::unexpected;
using sablewick::client::ExchangeRequest;

namespace {

constexpr std::string_view kDefaultReturnTo = "/admin";

// Hub's answer to users/me as it reads; other members are ignored.
struct RawHubIdentity {
  std::string id;
  std::optional<std::string> login;
  std::optional<std::string> name;
  std::optional<std::string> email;
};

constexpr auto json_record(std::type_identity<RawHubIdentity>) {
  using namespace sablewick::json::kind;
  return sablewick::json::record<RawHubIdentity>("RawHubIdentity",
                                                 field("id", &RawHubIdentity::id, required_text),
                                                 field("login", &RawHubIdentity::login, optional_text),
                                                 field("name", &RawHubIdentity::name, optional_text),
                                                 field("email", &RawHubIdentity::email, optional_text));
}

HubIdentity identity_from(RawHubIdentity raw) {
  HubIdentity identity;
  identity.login = raw.login ? *raw.login : raw.email ? *raw.email : raw.id;
  identity.id = std::move(raw.id);
  identity.email = std::move(raw.email);
  identity.name = std::move(raw.name);
  return identity;
}

// "401 Unauthorized": the status with its registered reason phrase, or "<unknown status code>".
std::string status_with_reason(std::uint16_t status) {
  const std::string code = std::to_string(status);
  // Beast also names 444, 499 and 599, which no standard registers.
  const http::status known = http::int_to_status(status);
  if (known == http::status::unknown || status == 444 || status == 499 || status == 599)
    return code + " <unknown status code>";
  return code + " " + std::string(http::obsolete_reason(known));
}

Response forbidden_text(std::string_view body) {
  return text_response(http::status::forbidden, std::string(body));
}

}  // namespace

asio::awaitable<Expected<HubIdentity, Error>> fetch_hub_identity(const HubConfig& config,
                                                                 std::string access_token) {
  ExchangeRequest request;
  request.method = ExchangeRequest::Method::Get;
  // Form-encoded: each comma of the field list travels as %2C.
  request.url =
      append_query_pairs(hub_url(config.issuer, "api/rest/users/me"), {{"fields", "id,login,name,email"}});
  request.headers = {{"Authorization", "Bearer " + access_token}, {"Accept", "application/json"}};
  auto answer = co_await config.http->exchange(std::move(request));
  // The client reads the body with the answer, so a body cut short is an answer that never came.
  if (!answer) co_return unexpected(Error::wrap("requesting Hub identity", Error(answer.error().message)));
  if (answer->status < 200 || answer->status > 299) {
    co_return unexpected(
        Error("Hub identity request failed (" + status_with_reason(answer->status) + "): " + answer->body));
  }
  auto raw = sablewick::json::from_text<RawHubIdentity>(answer->body);
  if (!raw) co_return unexpected(Error::wrap("parsing Hub identity JSON", Error(raw.error().display())));
  co_return identity_from(std::move(*raw));
}

asio::awaitable<Response> login_start(const AppState& state, const Request&, LoginStartQuery query) {
  BrowserSession session;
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

  std::string verifier = session->pkce_verifier;
  auto tokens = co_await exchange_hub_code(state.hub, std::move(*query.code), std::move(verifier));
  if (!tokens) co_return oauth_internal_error("exchanging Hub code", tokens.error());
  std::string access_token = tokens->access_token;
  auto identity = co_await fetch_hub_identity(state.hub, std::move(access_token));
  if (!identity) co_return oauth_internal_error("fetching Hub identity", identity.error());

  constexpr std::string_view kCompleting = "completing Hub login";
  std::string login = identity->login;
  auto listed = co_await db::is_allowlisted(*state.pool, std::move(login));
  if (!listed) co_return oauth_internal_error(kCompleting, listed.error());
  if (!*listed && identity->email) {
    std::string email = *identity->email;
    listed = co_await db::is_allowlisted(*state.pool, std::move(email));
    if (!listed) co_return oauth_internal_error(kCompleting, listed.error());
  }
  // The Hub tokens just obtained are dropped unstored.
  if (!*listed) co_return forbidden_text(kNotAllowlisted);

  // Recomputed at every sign-in: the mark follows the configuration.
  const bool is_admin = state.hub.admin_hub_login && *state.hub.admin_hub_login == identity->login;
  std::string hub_user_id = identity->id;
  std::optional<std::string> email = identity->email;
  std::optional<std::string> name = identity->name;
  auto user = co_await db::upsert_local_user(*state.pool, std::move(hub_user_id), std::move(email),
                                             std::move(name), is_admin);
  if (!user) co_return oauth_internal_error(kCompleting, user.error());
  if (user->status != "active") co_return forbidden_text(kAccountDisabled);
  auto stored = co_await db::upsert_hub_token(*state.pool, state.master_key, user->id, std::move(*tokens));
  if (!stored) co_return oauth_internal_error(kCompleting, stored.error());

  BrowserSession signed_in = std::move(*session);
  const std::optional<std::string> return_to = std::exchange(signed_in.return_to, std::nullopt);
  signed_in.user_id = user->id;
  auto token = seal_session_token(state.session_key, signed_in);
  if (!token) co_return oauth_internal_error("sealing session", token.error());
  const std::string location =
      return_to && is_safe_return_to(*return_to) ? *return_to : std::string(post_login_fallback());
  co_return redirect_response(location, *token);
}

asio::awaitable<Expected<void, Error>> add_first_allowlist_entry(db::Pool& pool,
                                                                 std::optional<std::string> admin_login) {
  if (!admin_login) co_return Expected<void, Error>{};
  auto entries = co_await db::list_allowlist(pool);
  if (!entries) co_return unexpected(std::move(entries).error());
  if (!entries->empty()) co_return Expected<void, Error>{};
  std::string entry = *admin_login;
  std::optional<std::string> added_by = std::string("VTR_ADMIN_HUB_LOGIN");
  auto added = co_await db::add_allowlist_entry(pool, std::move(entry), std::move(added_by));
  if (!added) co_return unexpected(std::move(added).error());
  log::emit(log::Level::Info, "vantorel::web",
            "the allowlist was empty: added VTR_ADMIN_HUB_LOGIN as its first entry",
            {{"entry", *admin_login}});
  co_return Expected<void, Error>{};
}

}  // namespace vantorel::web
