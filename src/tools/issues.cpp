/*
 * Carries out each issue tool as one tracker call on the context's client. Search, create and
 * update return, through answer, the entity the tracker sends back. Delete and command application
 * return an acknowledgement object, which is written only when the call succeeds; otherwise the
 * tracker's error is returned.
 */
#include "tools/issues.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <utility>

#include "sablewick/api.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;

awaitable<ToolOutcome> search_issues(ToolContext ctx, SearchIssuesArgs args) {
  // top and skip stay unset when the caller leaves them out, and query_issues decides what an
  // unset value means.
  auto found = co_await api::query_issues(*ctx.client, std::move(args.query), args.top, args.skip);
  co_return answer(std::move(found));
}

awaitable<ToolOutcome> create_issue(ToolContext ctx, CreateIssueArgs args) {
  auto created = co_await api::post_issue(*ctx.client, std::move(args.project_short_name),
                                          std::move(args.summary), std::move(args.description),
                                          std::move(args.issue_type), std::move(args.assignee));
  co_return answer(std::move(created));
}

awaitable<ToolOutcome> update_issue(ToolContext ctx, UpdateIssueArgs args) {
  // A summary or description the caller left out reaches patch_issue as an empty optional.
  auto changed = co_await api::patch_issue(*ctx.client, std::move(args.issue_id), std::move(args.summary),
                                           std::move(args.description));
  co_return answer(std::move(changed));
}

awaitable<ToolOutcome> delete_issue(ToolContext ctx, DeleteIssueArgs args) {
  // The id is echoed exactly as given, so keep it before the operation takes its copy.
  auto removed = co_await api::remove_issue(*ctx.client, args.issue_id);
  boost::json::object ack;
  ack["ok"] = true;
  ack["deleted_issue_id"] = std::move(args.issue_id);
  co_return acknowledge(std::move(removed), ack);
}

awaitable<ToolOutcome> apply_command(ToolContext ctx, ApplyCommandArgs args) {
  // issue_id and command are not moved here so they can be echoed in the acknowledgement.
  auto applied = co_await api::apply_issue_command(*ctx.client, args.issue_id, args.command);
  boost::json::object ack;
  ack["ok"] = true;
  ack["issue_id"] = std::move(args.issue_id);
  ack["command"] = std::move(args.command);
  co_return acknowledge(std::move(applied), ack);
}

}  // namespace vantorel::tools
