// The read-only tools that look at one issue: its details, its custom fields and its activity
// history.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/args.hpp"
#include "server/client_source.hpp"
#include "server/request_context.hpp"
#include "server/tool_router.hpp"

namespace sablewick::client {
class TrackerClient;
}

namespace vantorel::tools {

using server::ToolOutcome;

// The issue with its comments, work items, sprints, links and the warnings of the parts that
// could not be read.
boost::asio::awaitable<ToolOutcome> get_issue(const server::McpServer& server, server::RequestContext ctx,
                                              server::GetIssueArgs args);

// The issue's custom fields as {"name", "value"} pairs, values exactly as the tracker sent them.
boost::asio::awaitable<ToolOutcome> list_issue_custom_fields(const server::McpServer& server,
                                                             server::RequestContext ctx,
                                                             server::IssueIdArgs args);

// The issue's activity history, at most `limit` (default 100) entries.
boost::asio::awaitable<ToolOutcome> get_issue_activities(const server::McpServer& server,
                                                         server::RequestContext ctx,
                                                         server::ActivitiesArgs args);

// The work of get_issue_activities once the client is known.
boost::asio::awaitable<ToolOutcome> collect_issue_activities(server::ActivitiesArgs args,
                                                             const sablewick::client::TrackerClient& client);

}  // namespace vantorel::tools
