// The unexpected failures of the OAuth routes and the Hub callback: logged for the operator,
// answered to the client without any detail.
#pragma once

#include <string_view>

#include "sablewick/error.hpp"
#include "web/http_handler.hpp"

namespace vantorel::web {

inline constexpr std::string_view kOAuthLogTarget = "vantorel::web::oauth_as";

// Logs an ERROR event (target kOAuthLogTarget) whose message is `context` and whose field
// `error` is the error's own text (its outermost phrase, no causes), and answers 500 with the
// plain text "Internal Server Error".
Response oauth_internal_error(std::string_view context, const sablewick::Error& error);

}  // namespace vantorel::web
