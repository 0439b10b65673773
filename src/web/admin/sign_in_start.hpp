// The start of a browser's sign-in through YouTrack Hub: GET /login shows the Sign-in page, whose
// link leads to GET /login/start, which sends the browser to Hub with a fresh pending session; Hub
// sends it back to the callback (web/oauth_as/hub_callback.hpp), which finishes the sign-in.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "web/http/form_decoding.hpp"
#include "web/http/http_handler.hpp"
#include "web/mod/app_state.hpp"

namespace vantorel::web {

// The query of /login/start.
struct LoginStartQuery {
  std::optional<std::string> return_to;

  bool operator==(const LoginStartQuery&) const = default;
};

// GET /login: the Sign-in page.
Response sign_in_page();

// GET /login/start: 302 to Hub's authorization URL with a new pending session (the safe
// `return_to`, else "/admin") as the cookie, replacing whatever session the browser had. An
// unusable Hub configuration or a sealing failure answers the HTML 500 page.
boost::asio::awaitable<Response> login_start(const AppState& state, const Request& request,
                                             LoginStartQuery query);

}  // namespace vantorel::web
