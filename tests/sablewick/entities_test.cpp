// The tracker's records: what each kind does with absent, null and wrong members, the array
// form, and which members are written.
#include "sablewick/entities.hpp"

#include <gtest/gtest.h>

#include "sablewick/vcs_processor.hpp"

namespace api = sablewick::api;
namespace json = sablewick::json;

namespace {

// The record read from text and written back (compacted for comparison), or the read error.
template <class T>
std::string shown(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r) return r.error().display();
  // Writing pretty, parsing again and compacting makes the comparison ignore layout but keep the
  // written member order and values.
  auto written = json::from_text<json::Value>(json::to_pretty(*r));
  return written ? json::to_compact(*written) : "<unreadable output>";
}

// The same, read from an already parsed value.
template <class T>
std::string shown_from_value(std::string_view text) {
  // Parsing to a json::Value first and then converting means the errors come from
  // json::from_value. The cases below show that those errors have no position suffix.
  auto v = json::from_text<json::Value>(text);
  // Keeps malformed test text apart from a read error of T, which would be a real result.
  if (!v) return "<bad test input>";
  // The parsed value is moved in because it is not used again.
  auto r = json::from_value<T>(std::move(*v));
  return r ? json::to_compact(*json::from_text<json::Value>(json::to_pretty(*r))) : r.error().display();
}

// One row of a table: the reader, its input and the exact string it must return. The shown<>
// instances and the captureless lambdas below all convert to this function pointer.
struct Case {
  std::string (*read)(std::string_view);
  std::string text;
  std::string expected;
};

// EXPECT rather than ASSERT lets every row run. The input text is streamed so that a failing row
// can be found among many.
void check(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

// Each of these is a constexpr pointer to one template instance, so a row names its reader in a
// single word.
constexpr auto issue = shown<api::Issue>;
constexpr auto issues = shown<std::vector<api::Issue>>;
constexpr auto sprint = shown<api::Sprint>;

// Absent or null summary and description read as "" and are always written. Unknown members such
// as $type and assignee are dropped. resolved is an optional i64: a negative value is kept, and
// null is the same as absent. The duplicate error lands at column 43, the closing quote of the
// second "summary" key. The float error lands at column 37, the end of 1.5e12. A one-element array
// is read by position, yet the empty array names 6 elements.
TEST(IssueEntities, ReadAndWritten) {
  check({
      {issue, R"({"idReadable":"P-1"})",
       R"({"idReadable":"P-1","summary":"","description":"","customFields":[]})"},
      {issue,
       R"({"$type":"Issue","idReadable":"P-1","summary":null,"description":null,"assignee":{"login":"x"}})",
       R"({"idReadable":"P-1","summary":"","description":"","customFields":[]})"},
      {issue, R"({"summary":"s"})", "missing field `idReadable` at line 1 column 15"},
      {issue, R"({"idReadable":"P-1","summary":"a","summary":"b"})",
       "duplicate field `summary` at line 1 column 43"},
      {issue, R"({"idReadable":"P-1","resolved":-5})",
       R"({"idReadable":"P-1","summary":"","description":"","resolved":-5,"customFields":[]})"},
      {issue, R"({"idReadable":"P-1","resolved":null})",
       R"({"idReadable":"P-1","summary":"","description":"","customFields":[]})"},
      {issue, R"({"idReadable":"P-1","resolved":1.5e12})",
       "invalid type: floating point `1500000000000.0`, expected i64 at line 1 column 37"},
      {issue, R"({"idReadable":"P-1","customFields":null})",
       "invalid type: null, expected a sequence at line 1 column 39"},
      {issue, R"({"idReadable":"P-1","sprints":null})",
       "invalid type: null, expected a sequence at line 1 column 34"},
      {issue, R"({"idReadable":"P-1","sprints":[{"id":"1","name":"S"}]})",
       R"({"idReadable":"P-1","summary":"","description":"","customFields":[],"sprints":[{"id":"1","name":"S",)"
       R"("isCurrent":false,"start":null,"finish":null,"archived":false}]})"},
      {issue, R"(["P-1"])", R"({"idReadable":"P-1","summary":"","description":"","customFields":[]})"},
      {issue, "[]", "invalid length 0, expected struct Issue with 6 elements at line 1 column 2"},
      {issues, R"([{"idReadable":"P-1"},5])",
       "invalid type: integer `5`, expected struct Issue at line 1 column 23"},
      // Custom field values are kept as sent, member order and $type included.
      {shown<api::CustomField>, R"({"name":"State"})", R"({"name":"State","value":null})"},
      {shown<api::CustomField>,
       R"({"value":{"name":"Open","$type":"StateBundleElement","n":1.0},"name":"State"})",
       R"({"name":"State","value":{"name":"Open","$type":"StateBundleElement","n":1.0}})"},
      {shown<api::CustomField>, "[]",
       "invalid length 0, expected struct CustomField with 2 elements at line 1 column 2"},
  });
}

// Unlike summary, the booleans default to false only when they are absent, and null is an error.
// start and finish are written as null when absent. The array form needs at least the name: ["1"]
// fails at column 5, the end of its text. The six-element row shows the order in which the
// positions map to members.
TEST(IssueEntities, Sprints) {
  check({
      {sprint, R"({"id":"1","name":"S"})",
       R"({"id":"1","name":"S","isCurrent":false,"start":null,"finish":null,"archived":false})"},
      {sprint, R"({"id":"1","name":"S","isCurrent":null})",
       "invalid type: null, expected a boolean at line 1 column 37"},
      {sprint, R"({"id":"1","name":"S","archived":null})",
       "invalid type: null, expected a boolean at line 1 column 36"},
      {sprint, "{}", "missing field `id` at line 1 column 2"},
      {sprint, "[]", "invalid length 0, expected struct Sprint with 6 elements at line 1 column 2"},
      {sprint, R"(["1"])", "invalid length 1, expected struct Sprint with 6 elements at line 1 column 5"},
      {sprint, R"(["1","S",true,1,2,false])",
       R"({"id":"1","name":"S","isCurrent":true,"start":1,"finish":2,"archived":false})"},
  });
}

// Every IssueLink member can be left out, so {} and [] give the same default. A member that is
// present but null is still rejected. sourceToTarget is written only when it was sent.
TEST(IssueEntities, Links) {
  constexpr auto link = shown<api::IssueLink>;
  // Reads from a parsed value, so its errors below have no column.
  constexpr auto link_value = shown_from_value<api::IssueLink>;
  // In IssueLinkType, null name and directed fall back to defaults, unlike the Sprint booleans.
  // localizedName is written before directed.
  constexpr auto link_type = shown<api::IssueLinkType>;
  check({
      {link, "{}", R"({"linkType":{"name":"","directed":false},"issues":[]})"},
      {link, "[]", R"({"linkType":{"name":"","directed":false},"issues":[]})"},
      {link_value, "[]", R"({"linkType":{"name":"","directed":false},"issues":[]})"},
      {link,
       R"({"id":"7-1","direction":"inward","linkType":{"name":"Depend","sourceToTarget":"depends on"}})",
       R"({"id":"7-1","direction":"inward","linkType":{"name":"Depend","sourceToTarget":"depends on",)"
       R"("directed":false},"issues":[]})"},
      {link, R"({"linkType":null})", "invalid type: null, expected struct IssueLinkType at line 1 column 16"},
      {link, R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {link, R"({"issues":null})", "invalid type: null, expected a sequence at line 1 column 14"},
      // Far-side issues carry what was asked of them and nothing else.
      {link_value,
       R"({"linkType":{"name":"Relates"},"issues":[{"idReadable":"P-2","summary":"s","resolved":3}]})",
       R"({"linkType":{"name":"Relates","directed":false},"issues":[{"idReadable":"P-2","summary":"s",)"
       R"("description":"","resolved":3,"customFields":[]}]})"},
      {link_value, R"({"linkType":null})", "invalid type: null, expected struct IssueLinkType"},
      {link_value, R"({"issues":[{"summary":"s"}]})", "missing field `idReadable`"},
      {link_type, R"({"name":null,"directed":null,"localizedName":"L"})",
       R"({"name":"","localizedName":"L","directed":false})"},
      {link_type, R"({"directed":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 17"},
  });
}

// These are reduced readers that keep only what the checks need.
TEST(IssueEntities, TimelineIdsAndStates) {
  constexpr auto state = shown_from_value<api::BundleValue>;
  // Renders summary and link count. "/1" means an empty summary and one link, even though summary
  // was absent. A null summary is still an error here.
  const auto timeline = [](std::string_view t) {
    auto r = json::from_text<api::RawTimelineIssue>(t);
    return r ? r->summary + "/" + std::to_string(r->links.size()) : r.error().display();
  };
  // A vector of IdOnly takes object and array elements mixed, and counts both. The array form has
  // exactly one slot.
  const auto ids = [](std::string_view t) {
    auto r = json::from_text<std::vector<api::IdOnly>>(t);
    return r ? std::to_string(r->size()) : r.error().display();
  };
  // BundleValue maps a null name and description to "", but a null isResolved is rejected. $type
  // is dropped.
  check({
      {timeline, R"({"idReadable":"P-1","links":[{"direction":"OUTWARD"}]})", "/1"},
      {timeline, R"({"idReadable":"P-1","summary":null})",
       "invalid type: null, expected a string at line 1 column 34"},
      {ids, R"([{"idReadable":"P-1"},["P-2"]])", "2"},
      {ids, "[[]]", "invalid length 0, expected struct IdOnly with 1 element at line 1 column 3"},
      {state, R"({"name":null,"description":null})", R"({"name":"","description":"","isResolved":false})"},
      {state, R"({"name":"Fixed","isResolved":true,"$type":"StateBundleElement"})",
       R"({"name":"Fixed","description":"","isResolved":true})"},
      {state, R"({"isResolved":null})", "invalid type: null, expected a boolean"},
      {state, R"("Open")", "invalid type: string \"Open\", expected struct BundleValue"},
  });
}

// Every User member has a default. A null email reads as "", but a null banned is an error.
TEST(PeopleEntities, ReadAndWritten) {
  constexpr auto user = shown<api::User>;
  constexpr auto author = shown<api::Author>;
  // Errors inside a vector point into the whole text. Column 28 in the first attachment row is the
  // closing brace of the second object.
  constexpr auto attachments = shown<std::vector<api::Attachment>>;
  constexpr auto comment = shown<api::IssueComment>;
  // Member names are matched exactly. "ID" and "Text" are ignored, and Text:5 is never
  // type-checked. A repeated "id" is an error.
  check({
      {user, "{}", R"({"id":"","login":"","fullName":"","email":"","banned":false})"},
      {user, R"({"email":null,"login":""})",
       R"({"id":"","login":"","fullName":"","email":"","banned":false})"},
      {user, R"({"banned":null})", "invalid type: null, expected a boolean at line 1 column 14"},
      {author, R"({"login":null,"fullName":null})", R"({"login":"","fullName":""})"},
      {attachments, R"([{"id":"1"},{"name":"a.txt"}])", "missing field `id` at line 1 column 28"},
      {attachments, R"([{"id":"1","mimeType":null}])",
       "invalid type: null, expected a string at line 1 column 26"},
      {attachments, R"([{"id":"1","size":1.5}])",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 21"},
      {attachments, R"([{"id":"1","size":7,"created":-5,"author":{"login":"u"}}])",
       R"([{"id":"1","name":"","url":"","size":7,"mimeType":"","created":-5,"author":{"login":"u","fullName":""}}])"},
      {attachments, "[[]]",
       "invalid length 0, expected struct Attachment with 7 elements at line 1 column 3"},
      {comment, R"({"id":"c","updated":null,"text":null})",
       R"({"id":"c","created":null,"updated":null,"text":"","author":{"login":"","fullName":""}})"},
      {comment, R"({"id":"c","ID":"d","Text":5})",
       R"({"id":"c","created":null,"updated":null,"text":"","author":{"login":"","fullName":""}})"},
      {comment, R"({"id":"c","id":"d"})", "duplicate field `id` at line 1 column 14"},
      {comment, R"({"id":"c","author":null})",
       "invalid type: null, expected struct Author at line 1 column 23"},
  });
}

// date defaults to 0 when absent, but null is rejected as "expected i64". duration and text also
// reject null.
TEST(PeopleEntities, WorkItemsAndActivities) {
  constexpr auto work = shown<api::WorkItem>;
  // WorkItemFull writes id ahead of the same members as WorkItem.
  constexpr auto work_full = shown<api::WorkItemFull>;
  constexpr auto activity = shown<api::Activity>;
  // The default author and category that every Activity row writes, shared to keep the rows short.
  const std::string empty_activity_tail = R"("author":{"login":"","fullName":""},"category":{"id":""})";
  // A null field is the same as an absent one, and both write null. A field that is given also
  // gains customField: null. added and removed are written as sent.
  check({
      {work, "{}",
       R"({"date":0,"duration":{"minutes":0,"presentation":""},"author":{"login":"","fullName":""},"text":""})"},
      {work, R"({"duration":null})", "invalid type: null, expected struct WorkDuration at line 1 column 16"},
      {work, R"({"text":null})", "invalid type: null, expected a string at line 1 column 12"},
      {work, R"({"date":null})", "invalid type: null, expected i64 at line 1 column 12"},
      {work_full, R"({"id":"w","duration":{"minutes":90,"presentation":"1h 30m"}})",
       R"({"id":"w","date":0,"duration":{"minutes":90,"presentation":"1h 30m"},"author":{"login":"","fullName":""},)"
       R"("text":""})"},
      {activity, R"({"id":"a"})",
       R"({"id":"a","timestamp":0,)" + empty_activity_tail + R"(,"field":null,"added":null,"removed":null})"},
      {activity, R"({"id":"a","field":null})",
       R"({"id":"a","timestamp":0,)" + empty_activity_tail + R"(,"field":null,"added":null,"removed":null})"},
      {activity, R"({"id":"a","field":{"name":"State"},"added":[{"name":"Open","id":"1"}],"removed":[]})",
       R"({"id":"a","timestamp":0,)" + empty_activity_tail +
           R"(,"field":{"name":"State","customField":null},"added":[{"name":"Open","id":"1"}],"removed":[]})"},
      {activity, R"({"id":"a","author":null})",
       "invalid type: null, expected struct Author at line 1 column 23"},
      {activity, R"({"id":"a","category":null})",
       "invalid type: null, expected struct ActivityCategory at line 1 column 25"},
      {activity, "[]", "invalid length 0, expected struct Activity with 7 elements at line 1 column 2"},
  });
}

// id and shortName are required. A later element that lacks shortName fails at column 42, the
// closing brace of the second object. A null leader stays null. A leader object is written as a
// full User with defaults.
TEST(ProjectEntities, ReadAndWritten) {
  constexpr auto projects = shown<std::vector<api::Project>>;
  // AgileBoard needs both id and name, and name may not be null.
  constexpr auto board = shown<api::AgileBoard>;
  // An Article reads from almost nothing. A null tags gives [], but a null element inside tags is
  // rejected. parentArticle is filled out with empty strings. visibility is kept as sent, $type
  // included.
  constexpr auto article = shown<api::Article>;
  check({
      {projects, R"([{"id":"0-1","shortName":"P","leader":null,"name":null}])",
       R"([{"id":"0-1","shortName":"P","name":"","description":"","archived":false,"leader":null}])"},
      {projects, R"([{"id":"0-1","shortName":"P","leader":{"login":"l"}}])",
       R"([{"id":"0-1","shortName":"P","name":"","description":"","archived":false,)"
       R"("leader":{"id":"","login":"l","fullName":"","email":"","banned":false}}])"},
      {projects, R"([{"id":"0-1","shortName":"P"},{"id":"0-2"}])",
       "missing field `shortName` at line 1 column 42"},
      {projects, R"([{}])", "missing field `id` at line 1 column 3"},
      {projects, R"([{"id":null}])", "invalid type: null, expected a string at line 1 column 11"},
      {projects, R"([{"id":"0-1","shortName":"P","archived":null}])",
       "invalid type: null, expected a boolean at line 1 column 44"},
      {projects, R"([["0-1"]])",
       "invalid length 1, expected struct Project with 6 elements at line 1 column 8"},
      {board, R"({"id":"1","name":null})", "invalid type: null, expected a string at line 1 column 21"},
      {board, R"({"id":"1"})", "missing field `name` at line 1 column 10"},
      {board, "[]", "invalid length 0, expected struct AgileBoard with 2 elements at line 1 column 2"},
      {article,
       R"({"id":"1","idReadable":"P-A-1","summary":"S","updated":5,"parentArticle":{"id":"2"},"project":null})",
       R"({"id":"1","idReadable":"P-A-1","summary":"S","content":"","updated":5,"created":0,"hasChildren":false,)"
       R"("parentArticle":{"id":"2","idReadable":"","summary":""},"project":null,"tags":[],"visibility":null,)"
       R"("reporter":null})"},
      {article, R"({"tags":null,"visibility":{"$type":"V","users":[]},"reporter":{"login":"r"}})",
       R"({"id":"","idReadable":"","summary":"","content":"","updated":0,"created":0,"hasChildren":false,)"
       R"("parentArticle":null,"project":null,"tags":[],"visibility":{"$type":"V","users":[]},)"
       R"("reporter":{"login":"r","fullName":""}})"},
      {article, R"({"tags":[{"name":"t"},null]})",
       "invalid type: null, expected struct ArticleTag at line 1 column 26"},
      {article, R"({"tags":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {article, R"({"updated":null})", "invalid type: null, expected i64 at line 1 column 15"},
      {article, R"({"hasChildren":null})", "invalid type: null, expected a boolean at line 1 column 19"},
  });
}

// Even empty members are written, in declaration order, with two-space indent and no trailing
// newline. type appears as "$type".
TEST(VcsProcessorRecord, WritesEveryMember) {
  api::VcsProcessor p;
  p.type = "GitHubVcsProcessor";
  p.enabled = true;
  EXPECT_EQ(
      json::to_pretty(p),
      "{\n  \"id\": \"\",\n  \"$type\": \"GitHubVcsProcessor\",\n  \"enabled\": true,\n  \"path\": \"\",\n"
      "  \"branchSpecification\": \"\",\n  \"committers\": \"\",\n  \"serverUrl\": \"\",\n  \"serverId\": "
      "\"\"\n}");
}

}  // namespace
