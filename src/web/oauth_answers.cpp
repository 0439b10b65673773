#include "web/oauth_answers.hpp"

#include <algorithm>
#include <string>

#include "sablewick/log.hpp"
#include "web/browser_session.hpp"
#include "web/oauth_documents.hpp"
#include "web/query_encoding.hpp"

namespace vantorel::web {

namespace log = sablewick::log;

namespace {

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

}  // namespace

Response oauth_error(std::string_view code, std::string_view description) {
  return with_content_type(http::status::bad_request, kJsonContentType, oauth_error_json(code, description));
}

Response oauth_internal_error(std::string_view context, const sablewick::Error& error) {
  log::emit(log::Level::Error, kOAuthLogTarget, context, {{"error", error.message()}});
  return text_response(http::status::internal_server_error, "Internal Server Error");
}

Response redirect_response(std::string_view location, const std::optional<std::string>& session_token) {
  // Every location is the serialisation of a parsed URL, which holds no such byte; one that does
  // anyway is a fault here, and a header line cut in two by it must never reach the browser.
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

Response redirect_with_error(std::string_view redirect_uri, std::string_view code,
                             const std::optional<std::string>& state) {
  return redirect_response(append_query_pairs(redirect_uri, {{"error", code}, {"state", state}}),
                           std::nullopt);
}

Response refusal_response(const Refusal& refusal) {
  return text_response(static_cast<http::status>(refusal.status), refusal.body);
}

}  // namespace vantorel::web
