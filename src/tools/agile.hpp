// Agile tools: the tracker's boards, the sprints of a board, and putting an issue into a sprint.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/args.hpp"
#include "server/request_context.hpp"
#include "server/tool_router.hpp"

namespace vantorel::tools {

using server::McpServer;
using server::RequestContext;
using server::ToolOutcome;

boost::asio::awaitable<ToolOutcome> list_boards(const McpServer& server, RequestContext ctx);
boost::asio::awaitable<ToolOutcome> list_sprints(const McpServer& server, RequestContext ctx,
                                                 server::ListSprintsArgs args);
boost::asio::awaitable<ToolOutcome> set_issue_sprint(const McpServer& server, RequestContext ctx,
                                                     server::SetSprintArgs args);

}  // namespace vantorel::tools
