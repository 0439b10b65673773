// Project tools: the tracker's projects, and a project's State values and VCS processors.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/args.hpp"
#include "server/request_context.hpp"
#include "server/tool_router.hpp"

namespace vantorel::tools {

using server::McpServer;
using server::RequestContext;
using server::ToolOutcome;

boost::asio::awaitable<ToolOutcome> list_projects(const McpServer& server, RequestContext ctx);
boost::asio::awaitable<ToolOutcome> get_project(const McpServer& server, RequestContext ctx,
                                                server::ProjectRefArgs args);
boost::asio::awaitable<ToolOutcome> list_project_states(const McpServer& server, RequestContext ctx,
                                                        server::ProjectRefArgs args);
boost::asio::awaitable<ToolOutcome> list_project_vcs_processors(const McpServer& server, RequestContext ctx,
                                                                server::ProjectRefArgs args);

}  // namespace vantorel::tools
