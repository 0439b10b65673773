#include "web/service_routes.hpp"

namespace vantorel::web {

namespace asio = boost::asio;

namespace {

asio::awaitable<Response> not_implemented_yet(Request&) {
  co_return text_response(http::status::not_implemented, "not implemented yet");
}

}  // namespace

Response healthz() {
  return text_response(http::status::ok, "ok");
}

std::shared_ptr<const Router> build_router(std::shared_ptr<const AppState> state) {
  (void)state;  // read by the handlers still to come
  auto router = std::make_shared<Router>();
  using http::verb;
  router->add(verb::get, "/healthz", [](Request&) -> asio::awaitable<Response> { co_return healthz(); });
  router->add(verb::get, "/.well-known/oauth-protected-resource", not_implemented_yet);
  router->add(verb::get, "/.well-known/oauth-authorization-server", not_implemented_yet);
  router->add(verb::post, "/register", not_implemented_yet);
  router->add(verb::get, "/authorize", not_implemented_yet);
  // Its query carries Hub's authorization code and state: never logged.
  router->add(verb::get, "/oauth/hub/callback", not_implemented_yet, RouteOptions{.log_query = false});
  router->add(verb::post, "/token", not_implemented_yet);
  router->add(verb::get, "/login", not_implemented_yet);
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
