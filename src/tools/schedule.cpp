#include "tools/schedule.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <utility>

#include "sablewick/api.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

awaitable<ToolOutcome> set_issue_schedule(ToolContext ctx, SetScheduleArgs args) {
  if (!args.start_date && !args.due_date && !args.estimation_minutes)
    co_return unexpected(
        ToolError::invalid_params("provide at least one of start_date, due_date, or estimation_minutes"));

  // A given field name is used as it stands, even when empty.
  const std::string start_field = args.start_date_field.value_or("Start date");
  const std::string due_field = args.due_date_field.value_or("Due date");

  // What was applied, in the order applied; a repeated field name keeps its first place and
  // shows its last value. Earlier steps are not undone when a later one fails.
  boost::json::object applied;
  if (args.start_date) {
    auto done = co_await api::set_issue_date_field(*ctx.client, args.issue_id, start_field, *args.start_date);
    if (!done) co_return unexpected(api_error_to_tool_error(done.error()));
    applied[start_field] = *args.start_date;
  }
  if (args.due_date) {
    auto done = co_await api::set_issue_date_field(*ctx.client, args.issue_id, due_field, *args.due_date);
    if (!done) co_return unexpected(api_error_to_tool_error(done.error()));
    applied[due_field] = *args.due_date;
  }
  if (args.estimation_minutes) {
    const std::string period = std::to_string(*args.estimation_minutes) + "m";
    auto done = co_await api::apply_issue_command(*ctx.client, args.issue_id, "Estimation " + period);
    if (!done) co_return unexpected(api_error_to_tool_error(done.error()));
    applied["Estimation"] = period;
  }

  boost::json::object answer;
  answer["ok"] = true;
  answer["issue_id"] = std::move(args.issue_id);
  answer["applied"] = std::move(applied);
  co_return to_pretty_json(boost::json::value(std::move(answer)));
}

}  // namespace vantorel::tools
