#include "web/service_routes.hpp"

#include <optional>

#include "web/admin_pages.hpp"
#include "web/form_decoding.hpp"
#include "web/hub_sign_in.hpp"

namespace vantorel::web {

namespace asio = boost::asio;

namespace {

asio::awaitable<Response> not_implemented_yet(Request&) {
  co_return text_response(http::status::not_implemented, "not implemented yet");
}

Response refusal_response(const Refusal& refusal) {
  return text_response(static_cast<http::status>(refusal.status), refusal.body);
}

template <class Input>
using InputHandler = asio::awaitable<Response> (*)(const AppState&, const http::fields&, Input);

// A route whose handler takes the decoded query; a query that does not decode is refused before
// the handler runs.
template <class Query>
Handler query_route(std::shared_ptr<const AppState> state, InputHandler<Query> handle) {
  return [state = std::move(state), handle](Request& request) -> asio::awaitable<Response> {
    auto query = decode_query<Query>(request.query().value_or(""));
    if (!query) co_return refusal_response(query.error());
    co_return co_await handle(*state, request.message(), std::move(*query));
  };
}

// A route whose handler takes the decoded form body; a body without the form content type, or
// one that does not decode, is refused before the handler runs (its guard included).
template <class Form>
Handler form_route(std::shared_ptr<const AppState> state, InputHandler<Form> handle) {
  return [state = std::move(state), handle](Request& request) -> asio::awaitable<Response> {
    std::optional<std::string_view> content_type;
    if (const auto it = request.message().find(http::field::content_type); it != request.message().end())
      content_type = it->value();
    auto form = decode_form_body<Form>(content_type, request.body());
    if (!form) co_return refusal_response(form.error());
    co_return co_await handle(*state, request.message(), std::move(*form));
  };
}

asio::awaitable<Response> login_start_route(const AppState& state, const http::fields&,
                                            LoginStartQuery query) {
  co_return login_start(state, query);
}

}  // namespace

Response healthz() {
  return text_response(http::status::ok, "ok");
}

std::shared_ptr<const Router> build_router(std::shared_ptr<const AppState> state) {
  auto router = std::make_shared<Router>();
  using http::verb;
  router->add(verb::get, "/healthz", [](Request&) -> asio::awaitable<Response> { co_return healthz(); });
  router->add(verb::get, "/.well-known/oauth-protected-resource", not_implemented_yet);
  router->add(verb::get, "/.well-known/oauth-authorization-server", not_implemented_yet);
  router->add(verb::post, "/register", not_implemented_yet);
  router->add(verb::get, "/authorize", not_implemented_yet);
  // Its query carries Hub's authorization code and state: never logged.
  router->add(verb::get, "/oauth/hub/callback", query_route<HubCallbackQuery>(state, hub_callback),
              RouteOptions{.log_query = false});
  router->add(verb::post, "/token", not_implemented_yet);
  router->add(verb::get, "/login", not_implemented_yet);
  router->add(verb::get, "/login/start", query_route<LoginStartQuery>(state, login_start_route));
  router->add(verb::get, "/admin",
              [state](Request& request) { return admin_page(*state, request.message()); });
  router->add(verb::post, "/admin/allowlist/add", form_route<AllowlistForm>(state, allowlist_add));
  router->add(verb::post, "/admin/allowlist/remove", form_route<AllowlistForm>(state, allowlist_remove));
  router->add(verb::post, "/admin/users/disable", form_route<DisableUserForm>(state, disable_user));
  router->add(verb::post, "/admin/settings", form_route<SettingForm>(state, save_setting));
  // Every method, behind the bearer guard once the MCP transport takes this place.
  router->mount("/mcp", not_implemented_yet, RouteOptions{.body_limit = kMcpBodyLimit});
  return router;
}

}  // namespace vantorel::web
