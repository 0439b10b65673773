/*
 * Turns a failed local file operation's error code into an internal tool error, adding the OS
 * error number for system errors.
 */
#include "tools/tool_outcome.hpp"

namespace vantorel::tools {

ToolError io_error_to_tool_error(std::error_code ec) {
  std::string message = ec.message();
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    message += " (os error " + std::to_string(ec.value()) + ")";
  return ToolError::internal(std::move(message));
}

}  // namespace vantorel::tools
