// The tracker's entity model: the records the REST API returns, read from its JSON and written
// into tool results. Each record is a plain value declared once as a field table.
//
// The tracker answers with the members a request names in its `fields` parameter, and different
// requests ask for different subsets of the same object, so records are tolerant: apart from
// identifiers every member may be missing and takes its default. Field names are the tracker's
// camelCase names; members are written in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "sablewick/json_record.hpp"

namespace sablewick::api {

using json::Emit;
using json::field;
using json::Value;

// ---- issues

// One custom field of an issue; the value is kept exactly as the tracker sent it.
struct CustomField {
  std::string name;
  Value value;
};
// The json layer reads and writes CustomField through this table: each field pairs the tracker's
// member name with the struct member and a kind. The name is required_text, so it counts among the
// identifiers the overview exempts from defaulting, while the value may be any JSON.
constexpr auto json_record(std::type_identity<CustomField>) {
  using namespace json::kind;
  return json::record<CustomField>("CustomField", field("name", &CustomField::name, required_text),
                                   field("value", &CustomField::value, json_value));
}

// A sprint as attached to an issue after the search; both id and name are required, so a sprint
// object lacking either fails to read rather than defaulting.
struct Sprint {
  std::string id;
  std::string name;
  bool isCurrent = false;
  // Read with the timestamp kind into an optional, so a missing start stays distinguishable from
  // 0; finish works the same way.
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> finish;
  bool archived = false;
};
// No field here carries an Emit policy, unlike Issue's resolved and sprints, so the table gives no
// per-field rule for skipping start or finish when absent.
constexpr auto json_record(std::type_identity<Sprint>) {
  using namespace json::kind;
  return json::record<Sprint>(
      "Sprint", field("id", &Sprint::id, required_text), field("name", &Sprint::name, required_text),
      field("isCurrent", &Sprint::isCurrent, strict_boolean), field("start", &Sprint::start, timestamp),
      field("finish", &Sprint::finish, timestamp), field("archived", &Sprint::archived, strict_boolean));
}

// The general issue record shared by searches, link targets and tool results; only idReadable is
// required.
struct Issue {
  std::string idReadable;
  std::string summary;
  std::string description;
  // Empty when the issue is unresolved or the request did not ask for it; the table then leaves
  // the member out of written results (Emit::when_present).
  std::optional<std::int64_t> resolved;
  std::vector<CustomField> customFields;
  // Never asked of the tracker with the issue: the search fills it afterwards.
  std::vector<Sprint> sprints;
};
// sprints is declared last and listed last, so in written output it follows customFields; with
// Emit::when_not_empty an issue for which no sprint was filled in carries no "sprints" member at
// all.
constexpr auto json_record(std::type_identity<Issue>) {
  using namespace json::kind;
  return json::record<Issue>("Issue", field("idReadable", &Issue::idReadable, required_text),
                             field("summary", &Issue::summary, lenient_text),
                             field("description", &Issue::description, lenient_text),
                             field("resolved", &Issue::resolved, timestamp, Emit::when_present),
                             field("customFields", &Issue::customFields, list_of<CustomField>),
                             field("sprints", &Issue::sprints, list_of<Sprint>, Emit::when_not_empty));
}

// An issue read with nothing but its custom fields.
struct CustomFieldsOnly {
  // Read with the same CustomField table as Issue, so each entry still needs a name.
  std::vector<CustomField> customFields;
};
constexpr auto json_record(std::type_identity<CustomFieldsOnly>) {
  using namespace json::kind;
  return json::record<CustomFieldsOnly>(
      "CustomFieldsOnly", field("customFields", &CustomFieldsOnly::customFields, list_of<CustomField>));
}

// The link vocabulary; every member is optional or lenient, so a linkType object with members
// missing still reads.
struct IssueLinkType {
  std::string name;
  std::optional<std::string> localizedName;
  std::optional<std::string> sourceToTarget;  // the verb of the outward direction
  std::optional<std::string> targetToSource;  // the verb of the inward direction
  // The only lenient_boolean in the model; every other flag (isCurrent, archived, isResolved,
  // banned, hasChildren) uses strict_boolean.
  bool directed = false;
};
// The three optional names use Emit::when_present, so a link type without a localized name or
// direction verbs is written with just name and directed.
constexpr auto json_record(std::type_identity<IssueLinkType>) {
  using namespace json::kind;
  return json::record<IssueLinkType>(
      "IssueLinkType", field("name", &IssueLinkType::name, lenient_text),
      field("localizedName", &IssueLinkType::localizedName, optional_text, Emit::when_present),
      field("sourceToTarget", &IssueLinkType::sourceToTarget, optional_text, Emit::when_present),
      field("targetToSource", &IssueLinkType::targetToSource, optional_text, Emit::when_present),
      field("directed", &IssueLinkType::directed, lenient_boolean));
}

// One entry of an issue's links: the link type and the issues on the other side.
struct IssueLink {
  // strict_text with Emit::when_not_empty: a missing id leaves the empty default, which is then
  // omitted from output instead of being written as "".
  std::string id;
  // Kept as sent; readers take exactly "INWARD" as inward and anything else as outward.
  std::optional<std::string> direction;
  IssueLinkType linkType;
  // Each linked issue is read with Issue's own table, so an entry without idReadable fails the
  // whole link.
  std::vector<Issue> issues;
};
constexpr auto json_record(std::type_identity<IssueLink>) {
  using namespace json::kind;
  // linkType uses record_of rather than optional_record, so a missing linkType takes
  // IssueLinkType's defaults instead of being empty.
  return json::record<IssueLink>("IssueLink", field("id", &IssueLink::id, strict_text, Emit::when_not_empty),
                                 field("direction", &IssueLink::direction, optional_text, Emit::when_present),
                                 field("linkType", &IssueLink::linkType, record_of<IssueLinkType>),
                                 field("issues", &IssueLink::issues, list_of<Issue>));
}

// For requests that need nothing but an issue's readable id; idReadable is the only member, and it
// is required.
struct IdOnly {
  std::string idReadable;
};
constexpr auto json_record(std::type_identity<IdOnly>) {
  using namespace json::kind;
  return json::record<IdOnly>("IdOnly", field("idReadable", &IdOnly::idReadable, required_text));
}

// An issue as read for the computed timeline. Unlike Issue, a null summary fails.
struct RawTimelineIssue {
  std::string idReadable;
  // strict_text, where Issue's summary is lenient_text; this is the difference the comment above
  // names.
  std::string summary;
  std::vector<CustomField> customFields;
  // Read with IssueLink's table, so each linked issue inside is an Issue and must itself carry
  // idReadable.
  std::vector<IssueLink> links;
};
constexpr auto json_record(std::type_identity<RawTimelineIssue>) {
  using namespace json::kind;
  return json::record<RawTimelineIssue>(
      "RawTimelineIssue", field("idReadable", &RawTimelineIssue::idReadable, required_text),
      field("summary", &RawTimelineIssue::summary, strict_text),
      field("customFields", &RawTimelineIssue::customFields, list_of<CustomField>),
      field("links", &RawTimelineIssue::links, list_of<IssueLink>));
}

// One value of a project's State bundle.
struct BundleValue {
  std::string name;
  std::string description;
  // strict_boolean; the summary and description beside it are lenient_text.
  bool isResolved = false;
};
constexpr auto json_record(std::type_identity<BundleValue>) {
  using namespace json::kind;
  return json::record<BundleValue>("BundleValue", field("name", &BundleValue::name, lenient_text),
                                   field("description", &BundleValue::description, lenient_text),
                                   field("isResolved", &BundleValue::isResolved, strict_boolean));
}

// ---- people, comments, work items, attachments, activities: every member is always written

struct User {
  std::string id;
  std::string login;
  std::string fullName;
  std::string email;
  // The only strict kind in User; id, login, fullName and email are all lenient_text, so User has
  // no required member.
  bool banned = false;
};
constexpr auto json_record(std::type_identity<User>) {
  using namespace json::kind;
  return json::record<User>(
      "User", field("id", &User::id, lenient_text), field("login", &User::login, lenient_text),
      field("fullName", &User::fullName, lenient_text), field("email", &User::email, lenient_text),
      field("banned", &User::banned, strict_boolean));
}

// The short user reference the tracker puts into other objects.
struct Author {
  // Both members are lenient_text, so an author object with either one missing reads with an empty
  // string there.
  std::string login;
  std::string fullName;
};
constexpr auto json_record(std::type_identity<Author>) {
  using namespace json::kind;
  return json::record<Author>("Author", field("login", &Author::login, lenient_text),
                              field("fullName", &Author::fullName, lenient_text));
}

struct IssueComment {
  std::string id;
  // Timestamps read into optionals, unlike Attachment.created, which is a plain integer defaulting
  // to 0.
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> updated;
  std::string text;
  // record_of<Author>, so a comment without an author gets an Author whose login and fullName are
  // empty.
  Author author;
};
constexpr auto json_record(std::type_identity<IssueComment>) {
  using namespace json::kind;
  return json::record<IssueComment>("IssueComment", field("id", &IssueComment::id, required_text),
                                    field("created", &IssueComment::created, timestamp),
                                    field("updated", &IssueComment::updated, timestamp),
                                    field("text", &IssueComment::text, lenient_text),
                                    field("author", &IssueComment::author, record_of<Author>));
}

// Writes a list of comments as a JSON array at the writer's current place.
inline void serialize_issue_comments(json::Writer& w, const std::vector<IssueComment>& comments) {
  // Each element is written through IssueComment's table, in its declaration order: id, created,
  // updated, text, author.
  json::write(w, comments);
}

struct WorkDuration {
  // A missing minutes value reads as 0, the same as a zero-length item.
  std::int64_t minutes = 0;
  std::string presentation;
};
constexpr auto json_record(std::type_identity<WorkDuration>) {
  using namespace json::kind;
  return json::record<WorkDuration>("WorkDuration", field("minutes", &WorkDuration::minutes, integer),
                                    field("presentation", &WorkDuration::presentation, strict_text));
}

// A work item as read with an issue's details (that request asks for no id).
struct WorkItem {
  // An integer defaulting to 0, so a work item read without a date cannot be told apart from one
  // dated at 0.
  std::int64_t date = 0;
  WorkDuration duration;
  Author author;
  std::string text;
};
constexpr auto json_record(std::type_identity<WorkItem>) {
  using namespace json::kind;
  return json::record<WorkItem>("WorkItem", field("date", &WorkItem::date, integer),
                                field("duration", &WorkItem::duration, record_of<WorkDuration>),
                                field("author", &WorkItem::author, record_of<Author>),
                                field("text", &WorkItem::text, strict_text));
}

// Unlike WorkItem, it has an id, but strict_text rather than required_text, so a missing id reads
// as "" instead of failing.
struct WorkItemFull {
  std::string id;
  std::int64_t date = 0;
  WorkDuration duration;
  Author author;
  std::string text;
};
constexpr auto json_record(std::type_identity<WorkItemFull>) {
  using namespace json::kind;
  return json::record<WorkItemFull>("WorkItemFull", field("id", &WorkItemFull::id, strict_text),
                                    field("date", &WorkItemFull::date, integer),
                                    field("duration", &WorkItemFull::duration, record_of<WorkDuration>),
                                    field("author", &WorkItemFull::author, record_of<Author>),
                                    field("text", &WorkItemFull::text, strict_text));
}

struct Attachment {
  std::string id;
  std::string name;
  // TrackerClient::download_file turns this into the URL to request through
  // resolve_attachment_url, and sends the bearer token only when the result has the base URL's
  // origin.
  std::string url;  // absolute, or relative to the tracker's host
  std::int64_t size = 0;
  std::string mimeType;
  // The integer kind, not timestamp as for comments, so a missing creation time reads as 0 rather
  // than staying absent.
  std::int64_t created = 0;
  Author author;
};
// Only id is required; name, url and mimeType are strict_text with empty defaults when missing.
constexpr auto json_record(std::type_identity<Attachment>) {
  using namespace json::kind;
  return json::record<Attachment>(
      "Attachment", field("id", &Attachment::id, required_text),
      field("name", &Attachment::name, strict_text), field("url", &Attachment::url, strict_text),
      field("size", &Attachment::size, integer), field("mimeType", &Attachment::mimeType, strict_text),
      field("created", &Attachment::created, integer),
      field("author", &Attachment::author, record_of<Author>));
}

// The category is only carried here; its id is lenient_text, and the record places no rule on its
// values.
struct ActivityCategory {
  std::string id;
};
constexpr auto json_record(std::type_identity<ActivityCategory>) {
  using namespace json::kind;
  return json::record<ActivityCategory>("ActivityCategory", field("id", &ActivityCategory::id, lenient_text));
}

struct ActivityCustomFieldRef {
  std::string name;
};
constexpr auto json_record(std::type_identity<ActivityCustomFieldRef>) {
  using namespace json::kind;
  return json::record<ActivityCustomFieldRef>("ActivityCustomFieldRef",
                                              field("name", &ActivityCustomFieldRef::name, lenient_text));
}

struct ActivityField {
  std::string name;
  // Present only when the activity concerns a custom field; read with optional_record, so a
  // missing object leaves it empty rather than defaulted.
  std::optional<ActivityCustomFieldRef> customField;
};
constexpr auto json_record(std::type_identity<ActivityField>) {
  using namespace json::kind;
  return json::record<ActivityField>(
      "ActivityField", field("name", &ActivityField::name, lenient_text),
      field("customField", &ActivityField::customField, optional_record<ActivityCustomFieldRef>));
}

// One item of an issue's activity history; what was added and removed is kept as sent.
struct Activity {
  std::string id;
  // An integer defaulting to 0, unlike the optional timestamps of comments and sprints.
  std::int64_t timestamp = 0;
  Author author;
  ActivityCategory category;
  // optional_record, so an activity with no field object keeps this empty.
  std::optional<ActivityField> field;
  // json_value, so any JSON the tracker sends, including arrays of objects, is kept untouched;
  // removed works the same way.
  Value added;
  Value removed;
};
constexpr auto json_record(std::type_identity<Activity>) {
  using namespace json::kind;
  // The fields are written as json::field in full; every other table in this header uses the
  // unqualified field.
  return json::record<Activity>("Activity", json::field("id", &Activity::id, required_text),
                                json::field("timestamp", &Activity::timestamp, integer),
                                json::field("author", &Activity::author, record_of<Author>),
                                json::field("category", &Activity::category, record_of<ActivityCategory>),
                                json::field("field", &Activity::field, optional_record<ActivityField>),
                                json::field("added", &Activity::added, json_value),
                                json::field("removed", &Activity::removed, json_value));
}

// ---- projects, boards, articles: every member is always written

struct Project {
  // Both id and shortName are required_text, so a project missing either fails to read.
  std::string id;
  std::string shortName;  // how tools name a project, matched byte for byte
  std::string name;
  std::string description;
  bool archived = false;
  // The project lead, read with the full User table when present; with optional_record its absence
  // leaves it empty.
  std::optional<User> leader;
};
constexpr auto json_record(std::type_identity<Project>) {
  using namespace json::kind;
  return json::record<Project>("Project", field("id", &Project::id, required_text),
                               field("shortName", &Project::shortName, required_text),
                               field("name", &Project::name, lenient_text),
                               field("description", &Project::description, lenient_text),
                               field("archived", &Project::archived, strict_boolean),
                               field("leader", &Project::leader, optional_record<User>));
}

// Both members are required_text, so every board read has a non-empty-by-presence name to compare
// against.
struct AgileBoard {
  std::string id;
  std::string name;
};
constexpr auto json_record(std::type_identity<AgileBoard>) {
  using namespace json::kind;
  return json::record<AgileBoard>("AgileBoard", field("id", &AgileBoard::id, required_text),
                                  field("name", &AgileBoard::name, required_text));
}

// All three members are lenient_text, so a parent reference with members missing still reads.
struct ArticleRef {
  std::string id;
  std::string idReadable;
  std::string summary;
};
constexpr auto json_record(std::type_identity<ArticleRef>) {
  using namespace json::kind;
  return json::record<ArticleRef>("ArticleRef", field("id", &ArticleRef::id, lenient_text),
                                  field("idReadable", &ArticleRef::idReadable, lenient_text),
                                  field("summary", &ArticleRef::summary, lenient_text));
}

struct ArticleProjectRef {
  std::string id;
  std::string shortName;
  std::string name;
};
constexpr auto json_record(std::type_identity<ArticleProjectRef>) {
  using namespace json::kind;
  return json::record<ArticleProjectRef>("ArticleProjectRef",
                                         field("id", &ArticleProjectRef::id, lenient_text),
                                         field("shortName", &ArticleProjectRef::shortName, lenient_text),
                                         field("name", &ArticleProjectRef::name, lenient_text));
}

struct ArticleTag {
  std::string id;
  std::string name;
};
constexpr auto json_record(std::type_identity<ArticleTag>) {
  using namespace json::kind;
  return json::record<ArticleTag>("ArticleTag", field("id", &ArticleTag::id, lenient_text),
                                  field("name", &ArticleTag::name, lenient_text));
}

struct Article {
  std::string id;
  std::string idReadable;
  std::string summary;
  std::string content;
  // The integer kind: a missing value reads as 0; created works the same way.
  std::int64_t updated = 0;
  std::int64_t created = 0;
  bool hasChildren = false;
  // optional_record: empty when the tracker sends no parent.
  std::optional<ArticleRef> parentArticle;
  std::optional<ArticleProjectRef> project;
  // The only lenient_list_of in the model; every other list (custom fields, sprints, links, linked
  // issues) uses list_of.
  std::vector<ArticleTag> tags;
  // optional_json_value: the member stays empty when absent, and any JSON is kept as sent when
  // present.
  std::optional<Value> visibility;  // carried without interpretation
  std::optional<Author> reporter;
};
constexpr auto json_record(std::type_identity<Article>) {
  using namespace json::kind;
  // Every member except the records and lists is lenient_text, integer or strict_boolean, so an
  // Article has no required member, not even id.
  return json::record<Article>(
      "Article", field("id", &Article::id, lenient_text),
      field("idReadable", &Article::idReadable, lenient_text),
      field("summary", &Article::summary, lenient_text), field("content", &Article::content, lenient_text),
      field("updated", &Article::updated, integer), field("created", &Article::created, integer),
      field("hasChildren", &Article::hasChildren, strict_boolean),
      field("parentArticle", &Article::parentArticle, optional_record<ArticleRef>),
      field("project", &Article::project, optional_record<ArticleProjectRef>),
      field("tags", &Article::tags, lenient_list_of<ArticleTag>),
      field("visibility", &Article::visibility, optional_json_value),
      field("reporter", &Article::reporter, optional_record<Author>));
}

}  // namespace sablewick::api
