/*
 * Turns an unexpected OAuth failure into a logged ERROR event and a bare 500 answer, keeping the
 * error's text out of the response.
 */
#include "web/oauth_errors.hpp"

#include "sablewick/log.hpp"

namespace vantorel::web {

namespace log = sablewick::log;

Response oauth_internal_error(std::string_view context, const sablewick::Error& error) {
  log::emit(log::Level::Error, kOAuthLogTarget, context, {{"error", error.message()}});
  return text_response(http::status::internal_server_error, "Internal Server Error");
}

}  // namespace vantorel::web
