// The last step every tool body shares: a tracker operation's value written as the pretty JSON
// result, or its ApiError shown as the MCP error -32603 with the error's display text.
#pragma once

#include <boost/json/value.hpp>
#include <utility>

#include "sablewick/api_error.hpp"
#include "sablewick/expected.hpp"
#include "server/mcp_error.hpp"
#include "server/results.hpp"
#include "server/tool_router.hpp"

namespace vantorel::tools {

using server::McpError;
using server::ToolOutcome;

inline McpError api_error_to_tool_error(const sablewick::api::ApiError& e) {
  return McpError::internal(e.display());
}

template <class T>
ToolOutcome answer(sablewick::Expected<T, sablewick::api::ApiError> result) {
  if (!result) return sablewick::unexpected(api_error_to_tool_error(result.error()));
  return server::to_pretty_json(*result);
}

// A change with no entity to show: the acknowledgement object once the operation succeeded.
inline ToolOutcome acknowledge(sablewick::Expected<void, sablewick::api::ApiError> result,
                               const boost::json::value& ack) {
  if (!result) return sablewick::unexpected(api_error_to_tool_error(result.error()));
  return server::to_pretty_json(ack);
}

}  // namespace vantorel::tools
