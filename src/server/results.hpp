// How a tool body turns its value into the outcome of the call: a pretty-printed JSON text, or
// an MCP error with code -32603 and no data.
#pragma once

#include <string>
#include <system_error>

#include "sablewick/json.hpp"
#include "server/mcp_error.hpp"
#include "server/tool_router.hpp"

namespace vantorel::server {

// The result text of a tool: the two-space pretty form, members in the order the value holds
// them, no trailing line break. The writer only writes into memory, and every value the tools
// produce is writable, so this never takes the error path in practice; the outcome type keeps
// the bodies' last step uniform.
template <class T>
ToolOutcome to_pretty_json(const T& value) {
  return sablewick::json::to_pretty(value);
}

// A failed local file operation (the attachment upload's temporary files) as an MCP error:
// the system's description followed by " (os error N)" for errors the operating system reports.
McpError io_error_to_tool_error(std::error_code ec);

}  // namespace vantorel::server
