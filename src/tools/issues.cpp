#include "tools/issues.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <utility>

#include "sablewick/api.hpp"
#include "server/client_source.hpp"
#include "server/results.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using server::McpError;
using server::McpServer;
using server::RequestContext;

namespace {

// Every failure the tracker client reports, an argument check inside an operation included,
// reaches the MCP client as -32603 with the error's display text.
McpError api_error_to_tool_error(const api::ApiError& e) {
  return McpError::internal(e.display());
}

template <class T>
ToolOutcome answer(sablewick::Expected<T, api::ApiError> result) {
  if (!result) return sablewick::unexpected(api_error_to_tool_error(result.error()));
  return server::to_pretty_json(*result);
}

ToolOutcome acknowledge(sablewick::Expected<void, api::ApiError> result, const boost::json::value& ack) {
  if (!result) return sablewick::unexpected(api_error_to_tool_error(result.error()));
  return server::to_pretty_json(ack);
}

}  // namespace

awaitable<ToolOutcome> search_issues(const McpServer& server, RequestContext ctx,
                                     server::SearchIssuesArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return sablewick::unexpected(std::move(client).error());
  auto found = co_await api::query_issues(**client, std::move(args.query), args.top, args.skip);
  co_return answer(std::move(found));
}

awaitable<ToolOutcome> create_issue(const McpServer& server, RequestContext ctx,
                                    server::CreateIssueArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return sablewick::unexpected(std::move(client).error());
  auto created = co_await api::post_issue(**client, std::move(args.project_short_name),
                                          std::move(args.summary), std::move(args.description),
                                          std::move(args.issue_type), std::move(args.assignee));
  co_return answer(std::move(created));
}

awaitable<ToolOutcome> update_issue(const McpServer& server, RequestContext ctx,
                                    server::UpdateIssueArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return sablewick::unexpected(std::move(client).error());
  auto changed = co_await api::patch_issue(**client, std::move(args.issue_id), std::move(args.summary),
                                           std::move(args.description));
  co_return answer(std::move(changed));
}

awaitable<ToolOutcome> delete_issue(const McpServer& server, RequestContext ctx,
                                    server::DeleteIssueArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return sablewick::unexpected(std::move(client).error());
  // The id is echoed exactly as given, so keep it before the operation takes its copy.
  auto removed = co_await api::remove_issue(**client, args.issue_id);
  boost::json::object ack;
  ack["ok"] = true;
  ack["deleted_issue_id"] = std::move(args.issue_id);
  co_return acknowledge(std::move(removed), ack);
}

awaitable<ToolOutcome> apply_command(const McpServer& server, RequestContext ctx,
                                     server::ApplyCommandArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return sablewick::unexpected(std::move(client).error());
  auto applied = co_await api::apply_issue_command(**client, args.issue_id, args.command);
  boost::json::object ack;
  ack["ok"] = true;
  ack["issue_id"] = std::move(args.issue_id);
  ack["command"] = std::move(args.command);
  co_return acknowledge(std::move(applied), ack);
}

}  // namespace vantorel::tools
