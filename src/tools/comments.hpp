// The comment tools of one issue: list them and add one.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/args.hpp"
#include "server/client_source.hpp"
#include "server/request_context.hpp"
#include "server/tool_router.hpp"

namespace vantorel::tools {

using server::ToolOutcome;

// The comments in the tracker's order. Built on the issue-details read; a failed
// comments read fails the call instead of passing for an issue without comments.
boost::asio::awaitable<ToolOutcome> list_comments(const server::McpServer& server, server::RequestContext ctx,
                                                  server::ListCommentsArgs args);
boost::asio::awaitable<ToolOutcome> add_comment(const server::McpServer& server, server::RequestContext ctx,
                                                server::AddCommentArgs args);

}  // namespace vantorel::tools
