/*
 * Builds the responses that OAuth routes use to refuse or fail: a JSON error, a plain-text 400, an
 * error redirect and a logged 500. The error redirect goes through redirect_response with no
 * session token, so it never sets a cookie.
 */
#include "web/oauth_as/oauth_errors.hpp"

#include "sablewick/log.hpp"
#include "web/http/query_encoding.hpp"
#include "web/oauth_as/oauth_documents.hpp"
#include "web/oauth_as/redirect_response.hpp"

namespace vantorel::web {

namespace log = sablewick::log;

Response oauth_error(std::string_view code, std::string_view description) {
  return with_content_type(http::status::bad_request, kJsonContentType, oauth_error_json(code, description));
}

Response bad_request(std::string_view reason) {
  return text_response(http::status::bad_request, "Bad Request: " + std::string(reason));
}

Response redirect_with_error(std::string_view redirect_uri, std::string_view code,
                             const std::optional<std::string>& state) {
  // `state` travels as an optional; the header promises it appears only when present.
  return redirect_response(append_query_pairs(redirect_uri, {{"error", code}, {"state", state}}));
}

Response oauth_internal_error(std::string_view context, const sablewick::Error& error) {
  // The log keeps only the error's message; the client sees the fixed text below.
  log::emit(log::Level::Error, kOAuthLogTarget, context, {{"error", error.message()}});
  return text_response(http::status::internal_server_error, "Internal Server Error");
}

}  // namespace vantorel::web
