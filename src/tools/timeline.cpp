#include "tools/timeline.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <limits>
#include <string_view>
#include <utility>

#include "sablewick/api.hpp"
#include "sablewick/helpers.hpp"
#include "sablewick/text.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
namespace json = boost::json;
using boost::asio::awaitable;
using sablewick::unexpected;

namespace {

constexpr std::int64_t kMillisPerDay = 86'400'000;

// The first custom field of that exact name: later fields of the same name are never looked at,
// even when the first yields nothing.
const json::value* field_value(const api::RawTimelineIssue& issue, std::string_view name) {
  for (const auto& f : issue.customFields)
    if (f.name == name) return &f.value;
  return nullptr;
}

// A JSON integer in the signed 64-bit range; floats, strings and the rest yield nothing.
std::optional<std::int64_t> integer_of(const json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->get_uint64());
  return std::nullopt;
}

const json::value* member(const json::value* v, std::string_view name) {
  if (v == nullptr || !v->is_object()) return nullptr;
  return v->get_object().if_contains(name);
}

// A date field holds the millis itself, or an object whose "value" holds them.
std::optional<std::int64_t> date_of(const json::value* v) {
  if (auto millis = integer_of(v)) return millis;
  return integer_of(member(v, "value"));
}

// A period field is read only through its "minutes": a bare number is not a period.
std::optional<std::int64_t> minutes_of(const json::value* v) {
  return integer_of(member(v, "minutes"));
}

// The non-empty full name of a user object, if it has one.
std::optional<std::string_view> full_name_of(const json::value& user) {
  if (!user.is_object()) return std::nullopt;
  const json::value* name = api::get_full_name(user.get_object());
  if (name == nullptr || !name->is_string() || name->get_string().empty()) return std::nullopt;
  return std::string_view(name->get_string());
}

// One user or several: their names joined by ", ", none when no name was read.
std::optional<std::string> assignee_of(const json::value* v) {
  if (v == nullptr) return std::nullopt;
  std::string joined;
  bool any = false;
  auto add = [&](std::string_view name) {
    if (any) joined += ", ";
    joined += name;
    any = true;
  };
  if (v->is_object()) {
    if (auto name = full_name_of(*v)) add(*name);
  } else if (v->is_array()) {
    for (const auto& user : v->get_array())
      if (auto name = full_name_of(user)) add(*name);
  }
  if (!any) return std::nullopt;
  return joined;
}

// The computed end: start plus the estimation in whole working days, rounded up. Done in 128 bits
// so that no estimation, start or working-day setting can overflow; the caller decides whether
// the instant is a showable date.
__int128 computed_end(std::int64_t start, std::int64_t estimation, std::int64_t minutes_per_day) {
  const __int128 per_day = minutes_per_day >= 2 ? minutes_per_day : 1;
  const __int128 days = (__int128{estimation} + per_day - 1) / per_day;
  return __int128{start} + days * kMillisPerDay;
}

std::optional<std::string> date_text(__int128 millis) {
  if (millis < std::numeric_limits<std::int64_t>::min() || millis > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  return api::format_millis_as_date(static_cast<std::int64_t>(millis));
}

}  // namespace

TimelineEntry compute_timeline_entry(const api::RawTimelineIssue& issue,
                                     const api::TimelineSettings& settings) {
  TimelineEntry e;
  e.id = issue.idReadable;
  e.summary = issue.summary;

  const std::optional<std::int64_t> start = date_of(field_value(issue, settings.start_date_field));
  const std::optional<std::int64_t> due = date_of(field_value(issue, settings.due_date_field));
  e.estimation_minutes = minutes_of(field_value(issue, settings.estimation_field));
  e.assignee = assignee_of(field_value(issue, settings.assignee_field));
  if (start) e.start_date = api::format_millis_as_date(*start);

  // A stored due date wins over any computed end.
  if (due) {
    e.end_date = api::format_millis_as_date(*due);
    e.end_date_stored = true;
  } else if (start && e.estimation_minutes && *e.estimation_minutes >= 1) {
    e.end_date = date_text(computed_end(*start, *e.estimation_minutes, settings.minutes_per_day));
    e.end_date_stored = false;
  }

  // Verbs compare with only A-Z folded, as the tracker's command language does.
  const std::string dependency = sablewick::text::ascii_lower(settings.dependency_link);
  const std::string aggregation = sablewick::text::ascii_lower(settings.aggregation_link);
  for (const auto& link : issue.links) {
    const std::string outward = sablewick::text::ascii_lower(link.linkType.sourceToTarget.value_or(""));
    const std::string inward = sablewick::text::ascii_lower(link.linkType.targetToSource.value_or(""));
    const std::string& verb = link.direction == "INWARD" ? inward : outward;

    if (verb == dependency)
      for (const auto& target : link.issues) e.dependencies.push_back(target.idReadable);

    // Of the aggregation type, the aggregation verb's direction lists children; the other
    // direction points at the parent, of which only the first is kept.
    if (aggregation == outward || aggregation == inward) {
      if (verb == aggregation) {
        for (const auto& target : link.issues) e.children.push_back(target.idReadable);
      } else if (!e.parent && !link.issues.empty()) {
        e.parent = link.issues.front().idReadable;
      }
    }
  }
  return e;
}

awaitable<ToolOutcome> get_issue_timeline(ToolContext ctx, TimelineArgs args) {
  const sablewick::client::TrackerClient& client = *ctx.client;
  // Which issues: exactly one of the two selections, checked before anything is sent.
  std::optional<std::vector<std::string>> ids;
  std::optional<std::string> query;
  if (args.issue_ids) {
    if (args.query)
      co_return unexpected(ToolError::invalid_params("provide either query or issue_ids, not both"));
    if (args.issue_ids->empty())
      co_return unexpected(ToolError::invalid_params("provide a non-empty query or issue_ids"));
    ids = std::move(*args.issue_ids);
  } else {
    if (!args.query || sablewick::text::is_blank(*args.query))
      co_return unexpected(ToolError::invalid_params("provide a non-empty query or issue_ids"));
    query = std::move(*args.query);
  }

  // A given override replaces its default as it stands, even when empty.
  api::TimelineSettings settings;
  if (args.start_date_field) settings.start_date_field = std::move(*args.start_date_field);
  if (args.estimation_field) settings.estimation_field = std::move(*args.estimation_field);
  if (args.due_date_field) settings.due_date_field = std::move(*args.due_date_field);
  if (args.assignee_field) settings.assignee_field = std::move(*args.assignee_field);
  if (args.dependency_link) settings.dependency_link = std::move(*args.dependency_link);
  if (args.aggregation_link) settings.aggregation_link = std::move(*args.aggregation_link);
  if (args.minutes_per_day) settings.minutes_per_day = *args.minutes_per_day;

  if (query) {
    auto found = co_await api::query_issue_ids(client, std::move(*query));
    if (!found) co_return unexpected(api_error_to_tool_error(found.error()));
    ids.emplace();
    ids->reserve(found->size());
    for (auto& f : *found) ids->push_back(std::move(f.idReadable));
  }

  auto entries =
      co_await api::issue_timeline(client, std::move(*ids), std::move(settings), &compute_timeline_entry);
  if (!entries) co_return unexpected(api_error_to_tool_error(entries.error()));
  Timeline timeline;
  timeline.entries = std::move(*entries);
  co_return to_pretty_json(timeline);
}

}  // namespace vantorel::tools
