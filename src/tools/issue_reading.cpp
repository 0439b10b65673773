#include "tools/issue_reading.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sablewick/api.hpp"
#include "server/results.hpp"
#include "tools/outcome.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;
using server::to_pretty_json;

namespace {
// The history most callers want is the recent page; a caller who wants more says so.
constexpr std::size_t kDefaultActivityLimit = 100;
}  // namespace

awaitable<ToolOutcome> get_issue(const server::McpServer& server, server::RequestContext ctx,
                                 server::GetIssueArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  auto details = co_await api::get_issue_details(**client, std::move(args.issue_id));
  if (!details) co_return unexpected(api_error_to_tool_error(details.error()));
  co_return to_pretty_json(*details);
}

awaitable<ToolOutcome> list_issue_custom_fields(const server::McpServer& server, server::RequestContext ctx,
                                                server::IssueIdArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  auto fields = co_await api::fetch_issue_custom_fields(**client, std::move(args.issue_id));
  if (!fields) co_return unexpected(api_error_to_tool_error(fields.error()));
  co_return to_pretty_json(*fields);
}

awaitable<ToolOutcome> get_issue_activities(const server::McpServer& server, server::RequestContext ctx,
                                            server::ActivitiesArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  co_return co_await collect_issue_activities(std::move(args), **client);
}

awaitable<ToolOutcome> collect_issue_activities(server::ActivitiesArgs args,
                                                const sablewick::client::TrackerClient& client) {
  const std::size_t limit = args.limit ? std::size_t{*args.limit} : kDefaultActivityLimit;
  // Named values: the whole history, without a time window.
  std::vector<std::string> all_categories;
  const std::optional<std::int64_t> no_start, no_end;
  auto activities = co_await api::fetch_issue_activities(client, std::move(args.issue_id),
                                                         std::move(all_categories), no_start, no_end, limit);
  if (!activities) co_return unexpected(api_error_to_tool_error(activities.error()));
  co_return to_pretty_json(*activities);
}

}  // namespace vantorel::tools
