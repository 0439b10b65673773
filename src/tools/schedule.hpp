// Scheduling one issue: its start and due dates (date custom fields of the caller's choosing)
// and its estimation (through the command language).
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/args.hpp"
#include "server/client_source.hpp"
#include "server/request_context.hpp"
#include "server/tool_router.hpp"

namespace vantorel::tools {

using server::ToolOutcome;

boost::asio::awaitable<ToolOutcome> set_issue_schedule(const server::McpServer& server,
                                                       server::RequestContext ctx,
                                                       server::SetScheduleArgs args);

}  // namespace vantorel::tools
