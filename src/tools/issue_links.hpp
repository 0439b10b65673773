// The tools on the links between issues: create and remove a link by its verb or type name,
// list the tracker's link types, and list one issue's links as summaries.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/args.hpp"
#include "server/client_source.hpp"
#include "server/request_context.hpp"
#include "server/tool_router.hpp"

namespace vantorel::tools {

using server::ToolOutcome;

boost::asio::awaitable<ToolOutcome> link_issues(const server::McpServer& server, server::RequestContext ctx,
                                                server::LinkArgs args);
boost::asio::awaitable<ToolOutcome> unlink_issues(const server::McpServer& server, server::RequestContext ctx,
                                                  server::LinkArgs args);
boost::asio::awaitable<ToolOutcome> list_link_types(const server::McpServer& server,
                                                    server::RequestContext ctx);
boost::asio::awaitable<ToolOutcome> list_issue_links(const server::McpServer& server,
                                                     server::RequestContext ctx, server::IssueIdArgs args);

}  // namespace vantorel::tools
