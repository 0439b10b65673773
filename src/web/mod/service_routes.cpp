#include "web/mod/service_routes.hpp"

#include <optional>
#include <string_view>

#include "web/admin/admin_pages.hpp"
#include "web/admin/sign_in_start.hpp"
#include "web/auth_mw/bearer_guard.hpp"
#include "web/http/form_decoding.hpp"
#include "web/http/refusal.hpp"
#include "web/oauth_as/authorize_endpoint.hpp"
#include "web/oauth_as/hub_callback.hpp"
#include "web/oauth_as/metadata_and_registration.hpp"
#include "web/oauth_as/register_request.hpp"
#include "web/oauth_as/token_endpoint.hpp"

namespace vantorel::web {

namespace asio = boost::asio;

namespace {

// A handler result that is ready at once; the coroutine refers to nothing of the lambda that made it.
asio::awaitable<Response> answer_now(Response answer) {
  co_return answer;
}

// The plain-text answer to a request whose query or body did not decode.
Response refusal_response(const Refusal& refusal) {
  return text_response(static_cast<http::status>(refusal.status), refusal.body);
}

// A route's handler: the shared state, the request (for its headers and its raw query), and the
// route's decoded input.
template <class Input>
using InputHandler = asio::awaitable<Response> (*)(const AppState&, const Request&, Input);

// Decodes a body with its request's content type (none when the header is missing).
template <class Input>
using BodyDecoder = sablewick::Expected<Input, Refusal> (*)(std::optional<std::string_view>,
                                                            std::string_view);

// The coroutines hold the state themselves: they refer to nothing of the route's function object.
template <class Query>
asio::awaitable<Response> answer_query(std::shared_ptr<const AppState> state, InputHandler<Query> handle,
                                       Request& request) {
  auto query = decode_query<Query>(request.query().value_or(""));
  if (!query) co_return refusal_response(query.error());
  co_return co_await handle(*state, request, std::move(*query));
}

template <class Body>
asio::awaitable<Response> answer_body(std::shared_ptr<const AppState> state, BodyDecoder<Body> decode,
                                      InputHandler<Body> handle, Request& request) {
  auto body = decode(request.optional_header(http::field::content_type), request.body());
  if (!body) co_return refusal_response(body.error());
  co_return co_await handle(*state, request, std::move(*body));
}

// A route whose handler takes the decoded query; a query that does not decode is refused before
// the handler runs.
template <class Query>
Handler query_route(std::shared_ptr<const AppState> state, InputHandler<Query> handle) {
  return
      [state = std::move(state), handle](Request& request) { return answer_query(state, handle, request); };
}

// A route whose handler takes the decoded body; a body of another content type, or one that does
// not decode, is refused before the handler runs (its guard included).
template <class Body>
Handler body_route(std::shared_ptr<const AppState> state, BodyDecoder<Body> decode,
                   InputHandler<Body> handle) {
  return [state = std::move(state), decode, handle](Request& request) {
    return answer_body(state, decode, handle, request);
  };
}

template <class Form>
Handler form_route(std::shared_ptr<const AppState> state, InputHandler<Form> handle) {
  return body_route<Form>(std::move(state), &decode_form_body<Form>, handle);
}

}  // namespace

Response healthz() {
  return text_response(http::status::ok, "ok");
}

std::shared_ptr<const Router> build_router(std::shared_ptr<const AppState> state, McpServiceSettings mcp) {
  auto router = std::make_shared<Router>();
  using http::verb;
  router->add(verb::get, "/healthz", [](Request&) { return answer_now(healthz()); });
  router->add(verb::get, "/.well-known/oauth-protected-resource",
              [state](Request&) { return answer_now(protected_resource_metadata(*state)); });
  router->add(verb::get, "/.well-known/oauth-authorization-server",
              [state](Request&) { return answer_now(authorization_server_metadata(*state)); });
  router->add(verb::post, "/register",
              body_route<RegisterRequest>(state, &decode_register_request, register_client),
              RouteOptions{.body_limit = kRegisterBodyLimit});
  router->add(verb::get, "/authorize", query_route<AuthorizeQuery>(state, authorize_endpoint));
  // Its query carries Hub's authorization code and state: never logged.
  router->add(verb::get, "/oauth/hub/callback", query_route<HubCallbackQuery>(state, hub_callback),
              RouteOptions{.log_query = false});
  router->add(verb::post, "/token", form_route<TokenRequest>(state, token_endpoint));
  router->add(verb::get, "/login", [](Request&) { return answer_now(sign_in_page()); });
  router->add(verb::get, "/login/start", query_route<LoginStartQuery>(state, login_start));
  router->add(verb::get, "/admin", [state](Request& request) { return admin_page(*state, request); });
  router->add(verb::post, "/admin/allowlist/add", form_route<AllowlistForm>(state, allowlist_add));
  router->add(verb::post, "/admin/allowlist/remove", form_route<AllowlistForm>(state, allowlist_remove));
  router->add(verb::post, "/admin/users/disable", form_route<DisableUserForm>(state, disable_user));
  router->add(verb::post, "/admin/settings", form_route<SettingForm>(state, save_setting));
  // Every method; the guard runs before a body is read.
  auto transport = std::make_shared<McpTransport>(state->public_base_url,
                                                  mcp_session_factory(state, mcp.make_router), mcp);
  router->mount(
      "/mcp", [transport](Request& request) { return McpTransport::serve(transport, request); },
      RouteOptions{.body_limit = kMcpBodyLimit, .guard = bearer_guard(state)});
  return router;
}

}  // namespace vantorel::web
