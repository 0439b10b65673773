/*
 * Builds a 302 to `location`, adding Set-Cookie only when a token is given and session_set_cookie
 * yields a value.
 */
#include "web/redirect_response.hpp"

#include "web/session.hpp"

namespace vantorel::web {

Response redirect_response(std::string_view location, std::optional<std::string_view> session_token) {
  Response r = empty_response(http::status::found);
  r.message.set(http::field::location, location);
  if (session_token) {
    if (auto cookie = session_set_cookie(*session_token)) r.message.set(http::field::set_cookie, *cookie);
  }
  return r;
}

}  // namespace vantorel::web
