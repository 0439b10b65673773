// Reading the environment with the error texts the start-up of either transport reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"

namespace vantorel::server {

// The variable's text; nothing when it is unset; an error when it is not valid UTF-8
// ("environment variable was not valid unicode: " and the quoted bytes).
sablewick::Expected<std::optional<std::string>, sablewick::Error> env_text(const char* name);

// Like env_text, but an unset variable is the error "environment variable not found".
sablewick::Expected<std::string, sablewick::Error> env_required(const char* name);

// Checks that the text parses as an absolute URL (any scheme); the parser's message when not,
// such as "relative URL without a base".
std::optional<std::string> absolute_url_error(std::string_view text);

}  // namespace vantorel::server
