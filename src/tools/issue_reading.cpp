#include "tools/issue_reading.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sablewick/api.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

namespace {
// The history most callers want is the recent page; a caller who wants more says so.
constexpr std::size_t kDefaultActivityLimit = 100;
}  // namespace

awaitable<ToolOutcome> get_issue(ToolContext ctx, GetIssueArgs args) {
  auto details = co_await api::get_issue_details(*ctx.client, std::move(args.issue_id));
  co_return answer(std::move(details));
}

awaitable<ToolOutcome> list_issue_custom_fields(ToolContext ctx, IssueIdArgs args) {
  auto fields = co_await api::fetch_issue_custom_fields(*ctx.client, std::move(args.issue_id));
  co_return answer(std::move(fields));
}

awaitable<ToolOutcome> get_issue_activities(ToolContext ctx, ActivitiesArgs args) {
  const std::size_t limit = args.limit ? std::size_t{*args.limit} : kDefaultActivityLimit;
  // Named values: the whole history, without a time window.
  std::vector<std::string> all_categories;
  const std::optional<std::int64_t> no_start, no_end;
  auto activities = co_await api::fetch_issue_activities(*ctx.client, std::move(args.issue_id),
                                                         std::move(all_categories), no_start, no_end, limit);
  co_return answer(std::move(activities));
}

}  // namespace vantorel::tools
