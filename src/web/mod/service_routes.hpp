// The routes of the http transport: the fourteen page and OAuth routes, the health check, and the
// MCP endpoint mounted at /mcp (also /mcp/ and every path below it) behind the bearer guard
// (web/auth_mw/bearer_guard.hpp, web/mcp/mcp_transport.hpp).
#pragma once

#include <cstddef>
#include <memory>

#include "web/http/router.hpp"
#include "web/mcp/mcp_transport.hpp"
#include "web/mod/app_state.hpp"

namespace vantorel::web {

// An MCP request may carry a 25 MiB attachment in base64 inside JSON.
inline constexpr std::size_t kMcpBodyLimit = 64 * 1024 * 1024;

std::shared_ptr<const Router> build_router(std::shared_ptr<const AppState> state,
                                           McpServiceSettings mcp = {});

// GET /healthz: 200 "ok" as plain text; reads no state, so it answers while the database is down.
Response healthz();

}  // namespace vantorel::web
