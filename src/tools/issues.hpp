// The issue tools: search, create, update and delete issues, and apply tracker commands.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/args.hpp"
#include "server/request_context.hpp"
#include "server/tool_router.hpp"

namespace vantorel::tools {

using server::ToolOutcome;

// The issues a query finds, each with its sprints (an issue whose sprints cannot be read is
// still listed, without them).
boost::asio::awaitable<ToolOutcome> search_issues(const server::McpServer& server, server::RequestContext ctx,
                                                  server::SearchIssuesArgs args);
// The created issue as the tracker answers it.
boost::asio::awaitable<ToolOutcome> create_issue(const server::McpServer& server, server::RequestContext ctx,
                                                 server::CreateIssueArgs args);
// The changed issue as the tracker answers it.
boost::asio::awaitable<ToolOutcome> update_issue(const server::McpServer& server, server::RequestContext ctx,
                                                 server::UpdateIssueArgs args);
// {"ok": true, "deleted_issue_id": ...}
boost::asio::awaitable<ToolOutcome> delete_issue(const server::McpServer& server, server::RequestContext ctx,
                                                 server::DeleteIssueArgs args);
// {"ok": true, "issue_id": ..., "command": ...}
boost::asio::awaitable<ToolOutcome> apply_command(const server::McpServer& server, server::RequestContext ctx,
                                                  server::ApplyCommandArgs args);

}  // namespace vantorel::tools
