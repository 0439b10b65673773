// What the tracker tools of this group share: the way a tracker failure leaves a tool body.
#pragma once

#include "sablewick/api_error.hpp"
#include "server/mcp_error.hpp"

namespace vantorel::tools {

// Every failure the tracker client reports reaches the MCP client as -32603 with the error's
// display text; no caller looks at which kind of failure it was.
inline server::McpError tracker_failure(const sablewick::api::ApiError& e) {
  return server::McpError::internal(e.display());
}

}  // namespace vantorel::tools
