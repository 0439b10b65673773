// User tools: list and look up tracker users, and the caller's own account.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/args.hpp"
#include "server/request_context.hpp"
#include "server/tool_router.hpp"

namespace vantorel::tools {

using server::McpServer;
using server::RequestContext;
using server::ToolOutcome;

boost::asio::awaitable<ToolOutcome> list_users(const McpServer& server, RequestContext ctx,
                                               server::ListUsersArgs args);
boost::asio::awaitable<ToolOutcome> get_current_user(const McpServer& server, RequestContext ctx);
boost::asio::awaitable<ToolOutcome> get_user(const McpServer& server, RequestContext ctx,
                                             server::GetUserArgs args);

}  // namespace vantorel::tools
