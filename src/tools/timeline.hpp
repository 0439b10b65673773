// The computed timeline: the tracker has no Gantt resource, so each issue's bar (start, end,
// owner, dependencies, parent and children) is derived from its custom fields and links.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "sablewick/api.hpp"
#include "sablewick/json.hpp"
#include "server/args.hpp"
#include "server/client_source.hpp"
#include "server/request_context.hpp"
#include "server/tool_router.hpp"

namespace vantorel::tools {

using server::ToolOutcome;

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

boost::asio::awaitable<ToolOutcome> get_issue_timeline(const server::McpServer& server,
                                                       server::RequestContext ctx, server::TimelineArgs args);

// The work of get_issue_timeline once the client is known: argument checks (-32602) before
// any request, then the issue ids (from the query or as given), one read per issue, the
// entries in id order.
boost::asio::awaitable<ToolOutcome> compute_issue_timeline(const sablewick::client::TrackerClient& client,
                                                           server::TimelineArgs args);

}  // namespace vantorel::tools
