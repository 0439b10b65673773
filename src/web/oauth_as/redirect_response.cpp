#include "web/oauth_as/redirect_response.hpp"

#include <algorithm>

#include "web/oauth_as/browser_session.hpp"
#include "web/oauth_as/oauth_errors.hpp"

namespace vantorel::web {

namespace {

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

}  // namespace

Response redirect_response(std::string_view location, std::optional<std::string_view> session_token) {
  // Every location is the serialisation of a parsed URL or a checked return path, which holds no
  // such byte; one that does anyway is a fault here, and a header line cut in two by it must
  // never reach the browser.
  if (has_control_byte(location))
    return oauth_internal_error("writing redirect",
                                sablewick::Error("redirect location holds a control character"));
  Response r = empty_response(http::status::found);
  r.message.set(http::field::location, location);
  if (session_token) {
    if (auto cookie = session_set_cookie(*session_token)) r.message.set(http::field::set_cookie, *cookie);
  }
  return r;
}

}  // namespace vantorel::web
