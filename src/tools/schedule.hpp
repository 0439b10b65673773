// Scheduling one issue: its start and due dates (date custom fields of the caller's choosing)
// and its estimation (through the command language).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "sablewick/json_record.hpp"
#include "tools/common_args.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_outcome.hpp"

namespace vantorel::tools {

// The decoded arguments of set_issue_schedule. Only issue_id is required, and each optional member
// holds nothing when the call leaves it out or sends null. Decoding applies no defaults and checks
// no format, so an empty field name, a date that is not yyyy-MM-dd or an estimation of 0 all
// arrive here as given.
struct SetScheduleArgs {
  std::string issue_id;
  std::optional<std::string> start_date;
  std::optional<std::string> due_date;
  std::optional<std::uint32_t> estimation_minutes;
  std::optional<std::string> start_date_field;
  std::optional<std::string> due_date_field;
};
// One field entry per member, in declaration order with the required issue_id first. This one
// table drives both decode_args and generate_schema, so renaming a JSON key here changes the
// listed schema and the accepted calls together.
constexpr auto json_record(std::type_identity<SetScheduleArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = SetScheduleArgs;
  return sablewick::json::record<T>("SetScheduleArgs",
                                    field("issue_id", &T::issue_id, required_string, kIssueIdText),
                                    field("start_date", &T::start_date, optional_string,
                                          "Start date as `yyyy-MM-dd`, written to the start-date field."),
                                    field("due_date", &T::due_date, optional_string,
                                          "Due date as `yyyy-MM-dd`, written to the due-date field."),
                                    field("estimation_minutes", &T::estimation_minutes, optional_u32,
                                          "Estimation in minutes, written to the `Estimation` period field."),
                                    field("start_date_field", &T::start_date_field, optional_string,
                                          "Date custom field for the start date (default `Start date`)."),
                                    field("due_date_field", &T::due_date_field, optional_string,
                                          "Date custom field for the due date (default `Due date`)."));
}

// The tool table registers this body under set_issue_schedule, and the call adapter is
// instantiated from that entry, so the signature must stay (ToolContext, SetScheduleArgs).
boost::asio::awaitable<ToolOutcome> set_issue_schedule(ToolContext ctx, SetScheduleArgs args);

}  // namespace vantorel::tools
