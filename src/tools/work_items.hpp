// The time-tracking work items of one issue: list, add and delete.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/args.hpp"
#include "server/client_source.hpp"
#include "server/request_context.hpp"
#include "server/tool_router.hpp"

namespace vantorel::tools {

using server::ToolOutcome;

boost::asio::awaitable<ToolOutcome> list_work_items(const server::McpServer& server,
                                                    server::RequestContext ctx,
                                                    server::ListWorkItemsArgs args);
// Refuses 0 minutes and an empty description before anything is sent.
boost::asio::awaitable<ToolOutcome> add_work_item(const server::McpServer& server, server::RequestContext ctx,
                                                  server::AddWorkItemArgs args);
boost::asio::awaitable<ToolOutcome> delete_work_item(const server::McpServer& server,
                                                     server::RequestContext ctx,
                                                     server::DeleteWorkItemArgs args);

}  // namespace vantorel::tools
