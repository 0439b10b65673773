// The timeline entry of one issue, computed from small fixtures: dates, estimation and working
// days, the stored due date, assignees, dependencies, parent and children.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sablewick/api.hpp"
#include "sablewick/json_record.hpp"
#include "tools/timeline.hpp"

namespace {

using sablewick::api::RawTimelineIssue;
using sablewick::api::TimelineSettings;
using vantorel::tools::compute_timeline_entry;
using vantorel::tools::TimelineEntry;

// Written into the fixtures as a bare JSON integer, so the field value reaches the entry as a
// number rather than a quoted string.
constexpr const char* kJan1 = "1704067200000";  // 2024-01-01T00:00:00Z

// An issue read from the tracker's JSON, with these custom fields and links.
RawTimelineIssue issue(const std::string& custom_fields, const std::string& links = "[]") {
  // The id and summary are fixed at "P-1" and "S", which the serialisation test expects back;
  // custom_fields and links are spliced in as raw JSON text, so a malformed fixture fails here at
  // decoding.
  auto raw = sablewick::json::from_text<RawTimelineIssue>(
      R"({"idReadable":"P-1","summary":"S","customFields":)" + custom_fields + R"(,"links":)" + links + "}");
  // A decoding failure is reported with the decoder's own text but does not stop the test; the row
  // then runs on an empty issue and its other expectations fail as well.
  EXPECT_TRUE(raw) << raw.error().display();
  return raw ? *raw : RawTimelineIssue{};
}

// The value is raw JSON text, so callers choose its JSON kind by passing "null", a number, a
// quoted string or an object.
std::string field(const std::string& name, const std::string& value) {
  return R"({"name":")" + name + R"(","value":)" + value + "}";
}

// The computed end is the start plus the estimation divided by minutes_per_day, rounded up to
// whole days: 480 of 480 gives one day, 2024-01-01 to 2024-01-02; 481 rounds up to two days,
// 2024-01-03; a single minute still takes one day.
TEST(TimelineEntry, DatesEstimationAndWorkingDays) {
  // One row per fixture; an empty optional means the entry must lack that value, not that the row
  // skips checking it.
  struct Case {
    const char* what;
    std::string fields;
    std::int64_t minutes_per_day;
    std::optional<std::string> start, end;
    std::optional<std::int64_t> estimation;
    // Empty when no end exists at all; otherwise false for a computed end and true for an end
    // taken from the due date.
    std::optional<bool> stored;
  };
  // The accepted shape of a start date: an integer of epoch milliseconds, though the object form
  // with a "value" member is taken too.
  const std::string start = field("Start date", kJan1);
  // The estimation is read from the minutes member of this object; a bare number is not taken, as
  // the bare estimation row shows.
  auto est = [](const std::string& m) {
    return field("Estimation", R"({"minutes":)" + m + R"(,"presentation":"x"})");
  };
  // An estimation of zero or below gives no end, while a working day of zero or fewer minutes
  // behaves like one minute, so 90 minutes then span 90 days, 2024-01-01 to 2024-03-31. A due date
  // overrides the computed end. Floats, quoted numbers and integers past 64 bits are not read as
  // dates; a null first field hides a later one of the same name, and names match
  // case-sensitively.
  const Case cases[] = {
      {"a full day", "[" + start + "," + est("480") + "]", 480, "2024-01-01", "2024-01-02", 480, false},
      {"a minute over", "[" + start + "," + est("481") + "]", 480, "2024-01-01", "2024-01-03", 481, false},
      {"one minute", "[" + start + "," + est("1") + "]", 480, "2024-01-01", "2024-01-02", 1, false},
      {"zero estimation", "[" + start + "," + est("0") + "]", 480, "2024-01-01", std::nullopt, 0,
       std::nullopt},
      {"negative estimation", "[" + start + "," + est("-5") + "]", 480, "2024-01-01", std::nullopt, -5,
       std::nullopt},
      {"no working minutes", "[" + start + "," + est("90") + "]", 0, "2024-01-01", "2024-03-31", 90, false},
      {"negative working minutes", "[" + start + "," + est("90") + "]", -5, "2024-01-01", "2024-03-31", 90,
       false},
      {"one working minute", "[" + start + "," + est("90") + "]", 1, "2024-01-01", "2024-03-31", 90, false},
      {"no start", "[" + est("90") + "]", 480, std::nullopt, std::nullopt, 90, std::nullopt},
      {"no estimation", "[" + start + "]", 480, "2024-01-01", std::nullopt, std::nullopt, std::nullopt},
      {"due wins", "[" + start + "," + est("480") + "," + field("Due date", "1706745600000") + "]", 480,
       "2024-01-01", "2024-02-01", 480, true},
      {"due alone", "[" + field("Due date", R"({"value":1706745600000})") + "]", 480, std::nullopt,
       "2024-02-01", std::nullopt, true},
      {"start as an object", "[" + field("Start date", R"({"value":1704067200000})") + "]", 480, "2024-01-01",
       std::nullopt, std::nullopt, std::nullopt},
      {"start as a float", "[" + field("Start date", "1704067200000.0") + "]", 480, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      {"start as a string", "[" + field("Start date", R"("1704067200000")") + "]", 480, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      {"bare estimation", "[" + start + "," + field("Estimation", "90") + "]", 480, "2024-01-01",
       std::nullopt, std::nullopt, std::nullopt},
      {"first field of a name only", "[" + field("Start date", "null") + "," + start + "]", 480, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      {"names are case-sensitive", "[" + field("start date", kJan1) + "]", 480, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      // Past the year 9999 a date is not shown; the end still says where it came from.
      {"due past 9999", "[" + field("Due date", "253402300800000") + "]", 480, std::nullopt, std::nullopt,
       std::nullopt, true},
      {"start past 9999", "[" + field("Start date", "253402300800000") + "]", 480, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {"end past 9999", "[" + field("Start date", "253402214400000") + "," + est("1440") + "]", 1440,
       "9999-12-31", std::nullopt, 1440, false},
      // No overflow however large the numbers: the end is simply not a showable date.
      {"huge estimation", "[" + start + "," + est("9223372036854775807") + "]", 1, "2024-01-01", std::nullopt,
       9223372036854775807, false},
      {"huge start and estimation",
       "[" + field("Start date", "9223372036854775807") + "," + est("9223372036854775807") + "]",
       9223372036854775807, std::nullopt, std::nullopt, 9223372036854775807, false},
      {"integer beyond 64 bits", "[" + field("Start date", "18446744073709551615") + "]", 480, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
  };
  // Fresh settings per row, so only minutes_per_day departs from the defaults and the field names
  // read stay "Start date", "Estimation" and "Due date".
  for (const auto& c : cases) {
    TimelineSettings settings;
    settings.minutes_per_day = c.minutes_per_day;
    const TimelineEntry e = compute_timeline_entry(issue(c.fields), settings);
    // Each mismatch is labelled with the row's name through c.what.
    EXPECT_EQ(e.start_date, c.start) << c.what;
    EXPECT_EQ(e.end_date, c.end) << c.what;
    EXPECT_EQ(e.estimation_minutes, c.estimation) << c.what;
    EXPECT_EQ(e.end_date_stored, c.stored) << c.what;
  }
}

// A single object gives its fullName; an array keeps only members whose fullName is a non-empty
// string and joins them with ", ", so the second row drops the login-only, empty, numeric and
// bare-string members and yields "Ann, Bob". With nothing left, or a bare string or null, assignee
// stays empty.
TEST(TimelineEntry, Assignees) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"login":"ann","fullName":"Ann Lee"})", "Ann Lee"},
      {R"([{"fullName":"Ann"},{"login":"x"},{"fullName":""},{"fullName":7},"Zed",{"fullName":"Bob"}])",
       "Ann, Bob"},
      {R"([{"login":"x"}])", std::nullopt},
      {R"({"fullName":""})", std::nullopt},
      {R"("Ann")", std::nullopt},
      {"null", std::nullopt},
  };
  // The {} settings leave the assignee field at its default name, "Assignee", which every row
  // uses.
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(compute_timeline_entry(issue("[" + field("Assignee", value) + "]"), {}).assignee, expected)
        << value;
  // Renaming assignee_field makes the "Owner" field the one that is read.
  TimelineSettings owner;
  owner.assignee_field = "Owner";
  EXPECT_EQ(
      compute_timeline_entry(issue("[" + field("Owner", R"({"fullName":"Ann"})") + "]"), owner).assignee,
      "Ann");
}

// A link entry of a type with these verbs, in a direction, to these issues.
std::string link(const char* direction, const char* outward, const char* inward,
                 std::vector<std::string> targets) {
  // Passing nullptr for the direction or a verb leaves that member out, so rows can build links
  // with no direction or no verb.
  std::string out = "{";
  if (direction) out += R"("direction":")" + std::string(direction) + R"(",)";
  out += R"("linkType":{"name":"T")";
  if (outward) out += R"(,"sourceToTarget":")" + std::string(outward) + "\"";
  if (inward) out += R"(,"targetToSource":")" + std::string(inward) + "\"";
  out += R"(},"issues":[)";
  for (std::size_t i = 0; i < targets.size(); ++i)
    out += (i ? "," : "") + std::string(R"({"idReadable":")") + targets[i] + "\"}";
  return out + "]}";
}

// The verb compared is the one facing this issue: sourceToTarget for "OUTWARD", targetToSource for
// "INWARD", and a lowercase "inward" or a missing direction both count as outward. Settings match
// case-insensitively, so "Is Required FOR" matches "is required for"; with defaults a facing
// "depends on" adds dependencies, "parent for" adds children and "subtask of" sets the parent.
TEST(TimelineEntry, DependenciesParentAndChildren) {
  struct Case {
    const char* what;
    std::string links;
    std::optional<std::string> dependency_link, aggregation_link;
    std::vector<std::string> dependencies, children;
    std::optional<std::string> parent;
  };
  // Only the first parent link that has a target sets the parent (P-6 wins over P-7 and P-8; an
  // empty link is passed over for P-8). One verb set for both kinds puts P-2 in both lists. An
  // empty dependency verb matches only a link lacking sourceToTarget. Duplicates and the issue's
  // own id P-1 stay, in link order.
  const Case cases[] = {
      {"outward dependency",
       "[" + link("OUTWARD", "depends on", "is required for", {"P-2", "P-3"}) + "]",
       {},
       {},
       {"P-2", "P-3"},
       {},
       {}},
      {"inward is the other verb",
       "[" + link("INWARD", "depends on", "is required for", {"P-2"}) + "]",
       {},
       {},
       {},
       {},
       {}},
      {"inward with the inward verb as setting",
       "[" + link("INWARD", "depends on", "is required for", {"P-2"}) + "]",
       "Is Required FOR",
       {},
       {"P-2"},
       {},
       {}},
      {"direction compared exactly",
       "[" + link("inward", "depends on", "is required for", {"P-2"}) + "]",
       {},
       {},
       {"P-2"},
       {},
       {}},
      {"no direction is outward",
       "[" + link(nullptr, "Depends On", "is required for", {"P-2"}) + "]",
       {},
       {},
       {"P-2"},
       {},
       {}},
      {"children and the first parent",
       "[" + link("OUTWARD", "parent for", "subtask of", {"P-4", "P-5"}) + "," +
           link("INWARD", "parent for", "subtask of", {"P-6", "P-7"}) + "," +
           link("INWARD", "parent for", "subtask of", {"P-8"}) + "]",
       {},
       {},
       {},
       {"P-4", "P-5"},
       "P-6"},
      {"an empty parent link is passed over",
       "[" + link("INWARD", "parent for", "subtask of", {}) + "," +
           link("INWARD", "parent for", "subtask of", {"P-8"}) + "]",
       {},
       {},
       {},
       {},
       "P-8"},
      {"the aggregation type found by its inward verb",
       "[" + link("OUTWARD", "subtask of", "parent for", {"P-9"}) + "]",
       {},
       {},
       {},
       {},
       "P-9"},
      {"one verb for both",
       "[" + link("OUTWARD", "parent for", "subtask of", {"P-2"}) + "]",
       "parent for",
       {},
       {"P-2"},
       {"P-2"},
       {}},
      {"an empty dependency verb matches verbless links",
       "[" + link("OUTWARD", nullptr, "x", {"P-2"}) + "," +
           link("OUTWARD", "relates to", "relates to", {"P-3"}) + "]",
       "",
       {},
       {"P-2"},
       {},
       {}},
      {"duplicates and the issue itself are kept",
       "[" + link("OUTWARD", "depends on", "is required for", {"P-1", "P-2"}) + "," +
           link("OUTWARD", "depends on", "is required for", {"P-2"}) + "]",
       {},
       {},
       {"P-1", "P-2", "P-2"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    TimelineSettings settings;
    // Settings change only when the row gives a value, so an empty optional keeps the default
    // while an empty string replaces it.
    if (c.dependency_link) settings.dependency_link = *c.dependency_link;
    if (c.aggregation_link) settings.aggregation_link = *c.aggregation_link;
    // No custom fields, so only the links shape what is checked.
    const TimelineEntry e = compute_timeline_entry(issue("[]", c.links), settings);
    EXPECT_EQ(e.dependencies, c.dependencies) << c.what;
    EXPECT_EQ(e.children, c.children) << c.what;
    EXPECT_EQ(e.parent, c.parent) << c.what;
  }
}

// id, summary, dependencies and children are always written, even when empty; every other member
// appears only when it has a value.
TEST(TimelineEntry, WrittenWithOnlyTheMembersThatHaveValues) {
  const TimelineEntry bare = compute_timeline_entry(issue("[]"), {});
  EXPECT_EQ(sablewick::json::to_pretty(bare), R"({
  "id": "P-1",
  "summary": "S",
  "dependencies": [],
  "children": []
})");
  // The estimation object has no presentation and is still read; the "x" inward verb is never
  // compared because the dependency link is outward.
  const TimelineEntry full = compute_timeline_entry(
      issue("[" + field("Start date", kJan1) + "," + field("Estimation", R"({"minutes":480})") + "," +
                field("Assignee", R"({"fullName":"Ann"})") + "]",
            "[" + link("OUTWARD", "depends on", "x", {"P-2"}) + "," +
                link("INWARD", "parent for", "subtask of", {"P-3"}) + "]"),
      {});
  // Members come out in a fixed order, with parent placed between dependencies and children.
  EXPECT_EQ(sablewick::json::to_pretty(full), R"({
  "id": "P-1",
  "summary": "S",
  "start_date": "2024-01-01",
  "estimation_minutes": 480,
  "end_date": "2024-01-02",
  "end_date_stored": false,
  "assignee": "Ann",
  "dependencies": [
    "P-2"
  ],
  "parent": "P-3",
  "children": []
})");
}

}  // namespace
