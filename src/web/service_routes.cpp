#include "web/service_routes.hpp"

#include "web/authorize_endpoint.hpp"
#include "web/metadata_and_registration.hpp"
#include "web/page_answers.hpp"
#include "web/token_endpoint.hpp"

namespace vantorel::web {

namespace asio = boost::asio;

namespace {

// A handler result that is ready at once; the coroutine refers to nothing of the lambda that made it.
asio::awaitable<Response> answer_now(Response answer) {
  co_return answer;
}

asio::awaitable<Response> not_implemented_yet(Request&) {
  co_return text_response(http::status::not_implemented, "not implemented yet");
}

}  // namespace

Response healthz() {
  return text_response(http::status::ok, "ok");
}

std::shared_ptr<const Router> build_router(std::shared_ptr<const AppState> state) {
  auto router = std::make_shared<Router>();
  using http::verb;
  router->add(verb::get, "/healthz", [](Request&) -> asio::awaitable<Response> { co_return healthz(); });
  router->add(verb::get, "/.well-known/oauth-protected-resource",
              [state](Request&) { return answer_now(protected_resource_metadata(*state)); });
  router->add(verb::get, "/.well-known/oauth-authorization-server",
              [state](Request&) { return answer_now(authorization_server_metadata(*state)); });
  router->add(
      verb::post, "/register", [state](Request& r) { return register_route(state, r); },
      RouteOptions{.body_limit = kRegisterBodyLimit});
  router->add(verb::get, "/authorize", [state](Request& r) { return authorize_route(state, r); });
  // Its query carries Hub's authorization code and state: never logged.
  router->add(verb::get, "/oauth/hub/callback", not_implemented_yet, RouteOptions{.log_query = false});
  router->add(verb::post, "/token", [state](Request& r) { return token_route(state, r); });
  router->add(verb::get, "/login", [](Request&) { return answer_now(login_page()); });
  router->add(verb::get, "/login/start", not_implemented_yet);
  router->add(verb::get, "/admin", not_implemented_yet);
  router->add(verb::post, "/admin/allowlist/add", not_implemented_yet);
  router->add(verb::post, "/admin/allowlist/remove", not_implemented_yet);
  router->add(verb::post, "/admin/users/disable", not_implemented_yet);
  router->add(verb::post, "/admin/settings", not_implemented_yet);
  // Every method, behind the bearer guard once the MCP transport takes this place.
  router->mount("/mcp", not_implemented_yet, RouteOptions{.body_limit = kMcpBodyLimit});
  return router;
}

}  // namespace vantorel::web
