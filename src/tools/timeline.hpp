// The computed timeline: the tracker has no Gantt resource, so each issue's bar (start, end,
// owner, dependencies, parent and children) is derived from its custom fields and links.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "sablewick/json_record.hpp"
#include "tools/common_args.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_outcome.hpp"

namespace sablewick::api {
struct RawTimelineIssue;
struct TimelineSettings;
}  // namespace sablewick::api

namespace vantorel::tools {

struct TimelineArgs {
  std::optional<std::string> query;
  std::optional<std::vector<std::string>> issue_ids;
  std::optional<std::string> start_date_field;
  std::optional<std::string> estimation_field;
  std::optional<std::string> due_date_field;
  std::optional<std::string> assignee_field;
  std::optional<std::string> dependency_link;
  std::optional<std::string> aggregation_link;
  std::optional<std::int64_t> minutes_per_day;
};
constexpr auto json_record(std::type_identity<TimelineArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = TimelineArgs;
  return sablewick::json::record<T>(
      "TimelineArgs",
      field("query", &T::query, optional_string,
            "YouTrack search query selecting the issues to chart, e.g.\n"
            "`project: PROJ #Unresolved`. Provide exactly one of `query` or\n"
            "`issue_ids`."),
      field("issue_ids", &T::issue_ids, optional_string_list,
            "Explicit set of issue IDs to chart, in the order they should appear.\n"
            "Provide exactly one of `query` or `issue_ids`."),
      field("start_date_field", &T::start_date_field, optional_string,
            "Date custom field holding each bar's start (default `Start date`)."),
      field("estimation_field", &T::estimation_field, optional_string,
            "Period custom field holding each bar's duration (default `Estimation`)."),
      field("due_date_field", &T::due_date_field, optional_string,
            "Date custom field holding a stored end date, preferred over a computed\n"
            "one (default `Due date`)."),
      field("assignee_field", &T::assignee_field, optional_string,
            "People custom field used as each bar's owner (default `Assignee`)."),
      field("dependency_link", &T::dependency_link, optional_string,
            "Dependency link verb; the issues a bar depends on (default `depends on`)."),
      field("aggregation_link", &T::aggregation_link, optional_string,
            "Aggregation link verb; the parent/child rollup (default `parent for`)."),
      field("minutes_per_day", &T::minutes_per_day, optional_i64,
            "Working minutes per day, used to turn an estimation into calendar days\n"
            "when no stored end date exists (default `480`, i.e. 8h)."));
}

// One issue's bar. Optional members are left out of the JSON when there is nothing to show.
struct TimelineEntry {
  std::string id;
  std::string summary;
  std::optional<std::string> start_date;  // "YYYY-MM-DD"
  std::optional<std::int64_t> estimation_minutes;
  std::optional<std::string> end_date;  // "YYYY-MM-DD"
  std::optional<bool> end_date_stored;  // true: the due date; false: computed
  std::optional<std::string> assignee;
  std::vector<std::string> dependencies;
  std::optional<std::string> parent;
  std::vector<std::string> children;

  bool operator==(const TimelineEntry&) const = default;
};

constexpr auto json_record(std::type_identity<TimelineEntry>) {
  namespace json = sablewick::json;
  using namespace json::kind;
  using json::Emit;
  using json::field;
  using T = TimelineEntry;
  constexpr json::Kind<json::Optional<json::Bool>> optional_boolean{};
  constexpr json::Kind<json::ListOf<json::String>> texts{};
  return json::record<T>(
      "TimelineEntry", field("id", &T::id, strict_text), field("summary", &T::summary, strict_text),
      field("start_date", &T::start_date, optional_text, Emit::when_present),
      field("estimation_minutes", &T::estimation_minutes, timestamp, Emit::when_present),
      field("end_date", &T::end_date, optional_text, Emit::when_present),
      field("end_date_stored", &T::end_date_stored, optional_boolean, Emit::when_present),
      field("assignee", &T::assignee, optional_text, Emit::when_present),
      field("dependencies", &T::dependencies, texts),
      field("parent", &T::parent, optional_text, Emit::when_present), field("children", &T::children, texts));
}

// The answer of get_issue_timeline: {"entries": [...]}.
struct Timeline {
  std::vector<TimelineEntry> entries;
};

constexpr auto json_record(std::type_identity<Timeline>) {
  using namespace sablewick::json::kind;
  return sablewick::json::record<Timeline>(
      "Timeline", sablewick::json::field("entries", &Timeline::entries, list_of<TimelineEntry>));
}

// The entry of one fetched issue under the run's settings. Pure; it cannot fail: fields and
// links of an unexpected shape simply yield nothing.
TimelineEntry compute_timeline_entry(const sablewick::api::RawTimelineIssue& issue,
                                     const sablewick::api::TimelineSettings& settings);

// Argument checks (-32602) before any request, then the issue ids (from the query or as given),
// one read per issue, the entries in id order.
boost::asio::awaitable<ToolOutcome> get_issue_timeline(ToolContext ctx, TimelineArgs args);

}  // namespace vantorel::tools
