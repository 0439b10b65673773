// The argument types of the 38 tools: one record and one table per type.
//
// The tables are the only place a field's JSON name, kind, presence and description are written;
// the call adapters decode with them and the tool router derives the input schemas from them
// (arg_engine.hpp). Required fields come first in every type. Defaults and limits the
// descriptions announce are applied by the tool bodies, not here: decoding accepts any value of
// the field's kind (an empty text, a zero).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "server/arg_engine.hpp"
#include "sablewick/json.hpp"

namespace vantorel::server {

namespace arg_text {
// One shared description for the `issue_id` field of most issue-scoped types, so their schemas
// show identical text; LinkArgs spells out its own source-issue wording, and the article types
// describe their `id` separately.
inline constexpr std::string_view issue_id =
    "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.";
}  // namespace arg_text

// ---------------------------------------------------------------- issue tools

struct SearchIssuesArgs {
  // Every member is optional, so an empty arguments object decodes to a value with all three
  // disengaged; `top` and `skip` are unsigned 32-bit, so a negative number does not fit their
  // type.
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  std::optional<std::uint32_t> skip;
};
// The std::type_identity parameter selects this overload by type alone, without a SearchIssuesArgs
// value, and makes it reachable by argument-dependent lookup through the type's namespace. Every
// type below repeats the pattern: a title, then one field per member in declaration order, each
// naming its JSON key, member pointer, kind tag and description.
constexpr auto json_record(std::type_identity<SearchIssuesArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = SearchIssuesArgs;
  // The title string is spelled the same as the struct, and the kind tag beside each member
  // matches its C++ type here and in every table of this file, e.g. optional_string for
  // std::optional<std::string>, required_u32 for std::uint32_t.
  return sablewick::json::record<T>(
      "SearchIssuesArgs",
      field("query", &T::query, optional_string,
          "YouTrack search query, e.g. `project: PROJ State: Open #Unresolved`.\n"
          "Defaults to all visible issues when empty."),
      field("top", &T::top, optional_u32, "Maximum number of issues to return."),
      field("skip", &T::skip, optional_u32, "Number of issues to skip (for paging)."));
}

// GetIssueArgs, DeleteIssueArgs, IssueIdArgs, ListCommentsArgs and ListWorkItemsArgs share one
// shape, a single required issue_id, but remain distinct types, each with its own title in its
// table.
struct GetIssueArgs {
  std::string issue_id;
};
constexpr auto json_record(std::type_identity<GetIssueArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = GetIssueArgs;
  return sablewick::json::record<T>(
      "GetIssueArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id));
}

// Two required strings, then three optional ones; an optional member left unset stays
// std::nullopt, which is distinct from an engaged empty string, so the tool body can tell an
// omitted field from a blank one.
struct CreateIssueArgs {
  std::string project_short_name;
  std::string summary;
  std::optional<std::string> description;
  std::optional<std::string> issue_type;
  std::optional<std::string> assignee;
};
constexpr auto json_record(std::type_identity<CreateIssueArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = CreateIssueArgs;
  return sablewick::json::record<T>(
      "CreateIssueArgs",
      field("project_short_name", &T::project_short_name, required_string,
          "Project short name the issue belongs to (e.g. `PROJ`)."),
      field("summary", &T::summary, required_string, "Issue summary (title)."),
      field("description", &T::description, optional_string, "Issue description (Markdown)."),
      field("issue_type", &T::issue_type, optional_string, "Optional issue Type (e.g. `Bug`, `Task`)."),
      field("assignee", &T::assignee, optional_string, "Optional assignee login."));
}

// Only issue_id is required, so a call naming just the issue decodes with both summary and
// description disengaged.
struct UpdateIssueArgs {
  std::string issue_id;
  std::optional<std::string> summary;
  std::optional<std::string> description;
};
constexpr auto json_record(std::type_identity<UpdateIssueArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = UpdateIssueArgs;
  return sablewick::json::record<T>(
      "UpdateIssueArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id),
      field("summary", &T::summary, optional_string, "New summary (title)."),
      field("description", &T::description, optional_string, "New description (Markdown)."));
}

struct DeleteIssueArgs {
  std::string issue_id;
};
constexpr auto json_record(std::type_identity<DeleteIssueArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = DeleteIssueArgs;
  return sablewick::json::record<T>(
      "DeleteIssueArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id));
}

// Both members are required strings; the multi-line description only lists example commands and
// what they can change, it does not narrow what the field accepts.
struct ApplyCommandArgs {
  std::string issue_id;
  std::string command;
};
constexpr auto json_record(std::type_identity<ApplyCommandArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ApplyCommandArgs;
  return sablewick::json::record<T>(
      "ApplyCommandArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id),
      field("command", &T::command, required_string,
          "The YouTrack command to apply, e.g. `State Fixed`, `Assignee me`,\n"
          "`Priority Critical tag regression`, `Estimation 2h`. This is the way to\n"
          "change state, assignee, priority, type, estimation, tags, and links."));
}

// The only optional count of this type; unlike ListUsersArgs.top, its description announces no
// default.
struct ActivitiesArgs {
  std::string issue_id;
  std::optional<std::uint32_t> limit;
};
constexpr auto json_record(std::type_identity<ActivitiesArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ActivitiesArgs;
  return sablewick::json::record<T>(
      "ActivitiesArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id),
      field("limit", &T::limit, optional_u32, "Maximum number of activity entries to return."));
}

// The shared single-issue type: parse_issue_id_args and issue_id_args_schema at the end of this
// file are its named decoder and schema accessor.
struct IssueIdArgs {
  std::string issue_id;
};
constexpr auto json_record(std::type_identity<IssueIdArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = IssueIdArgs;
  return sablewick::json::record<T>(
      "IssueIdArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id));
}

// All three inputs are optional_string, so the exclusivity of file_path and content and the need
// for filename with content are stated only in the descriptions: a call with none of them, or with
// both, still decodes.
struct AddAttachmentArgs {
  std::string issue_id;
  std::optional<std::string> file_path;
  std::optional<std::string> content;
  std::optional<std::string> filename;
};
constexpr auto json_record(std::type_identity<AddAttachmentArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = AddAttachmentArgs;
  return sablewick::json::record<T>(
      "AddAttachmentArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id),
      field("file_path", &T::file_path, optional_string,
          "Path to a local file to upload (primary input). Mutually exclusive with\n"
          "`content`; provide exactly one. The file's name (and thus extension, from\n"
          "which YouTrack infers the MIME type) is taken from this path."),
      field("content", &T::content, optional_string,
          "Base64-encoded file bytes to upload. Mutually exclusive with `file_path`;\n"
          "provide exactly one. Requires `filename`."),
      field("filename", &T::filename, optional_string,
          "File name to store the attachment under when uploading via `content`. Its\n"
          "extension drives the MIME type YouTrack infers. Required with `content`;\n"
          "ignored for `file_path` (the path's own file name is used)."));
}

// Shared type behind parse_attachment_id_args; both IDs are required, and attachment_id is meant
// to be one of the ids list_issue_attachments returns.
struct AttachmentIdArgs {
  std::string issue_id;
  std::string attachment_id;
};
constexpr auto json_record(std::type_identity<AttachmentIdArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = AttachmentIdArgs;
  return sablewick::json::record<T>(
      "AttachmentIdArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id),
      field("attachment_id", &T::attachment_id, required_string,
          "The attachment's `id`, as returned by `list_issue_attachments`."));
}

// The tools without arguments: any object decodes, whatever its members.
struct NoArgs {};
// The record receives a title and no fields, so its table is empty.
constexpr auto json_record(std::type_identity<NoArgs>) {
  return sablewick::json::record<NoArgs>("NoArgs");
}

// Every member is optional, including the query/issue_ids pair whose exactly-one rule lives only
// in the descriptions, so an empty object decodes; the defaults named for the six field and link
// names are not written into this table.
struct TimelineArgs {
  std::optional<std::string> query;
  // A list of strings held in a vector, which can carry the caller's chart order; an absent list
  // (nullopt) and an empty list remain distinct values.
  std::optional<std::vector<std::string>> issue_ids;
  std::optional<std::string> start_date_field;
  std::optional<std::string> estimation_field;
  std::optional<std::string> due_date_field;
  std::optional<std::string> assignee_field;
  std::optional<std::string> dependency_link;
  std::optional<std::string> aggregation_link;
  // The one signed 64-bit field among all these types: unlike the unsigned counts elsewhere, a
  // negative value is of its kind, and the announced 480 is only text in the description.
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

// Shared type behind parse_link_args and link_args_schema: three required strings naming the
// source issue, the link verb or display name, and the target; its issue_id carries its own
// description instead of arg_text::issue_id.
struct LinkArgs {
  std::string issue_id;
  std::string link_type;
  std::string target_issue_id;
};
constexpr auto json_record(std::type_identity<LinkArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = LinkArgs;
  return sablewick::json::record<T>(
      "LinkArgs",
      field("issue_id", &T::issue_id, required_string,
          "Source issue ID, either the readable ID (e.g. `PROJ-123`) or the\n"
          "database ID."),
      field("link_type", &T::link_type, required_string,
          "Link type, identified by its inward/outward command verb (e.g.\n"
          "`depends on`, `parent for`, `relates to`) or the link-type display name.\n"
          "Use `list_link_types` to discover the available verbs."),
      field("target_issue_id", &T::target_issue_id, required_string, "Target issue ID the link points to."));
}

// Only issue_id is required; the dates are plain strings, so the `yyyy-MM-dd` format in their
// descriptions is not checked by this table, and start_date_field and due_date_field name which
// custom fields are meant to receive them.
struct SetScheduleArgs {
  std::string issue_id;
  std::optional<std::string> start_date;
  std::optional<std::string> due_date;
  // Unsigned 32-bit minutes, the same kind as the counts elsewhere, unlike
  // TimelineArgs.minutes_per_day, which is signed 64-bit.
  std::optional<std::uint32_t> estimation_minutes;
  std::optional<std::string> start_date_field;
  std::optional<std::string> due_date_field;
};
constexpr auto json_record(std::type_identity<SetScheduleArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = SetScheduleArgs;
  return sablewick::json::record<T>(
      "SetScheduleArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id),
      field("start_date", &T::start_date, optional_string,
          "Start date as `yyyy-MM-dd`, written to the start-date field."),
      field("due_date", &T::due_date, optional_string, "Due date as `yyyy-MM-dd`, written to the due-date field."),
      field("estimation_minutes", &T::estimation_minutes, optional_u32,
          "Estimation in minutes, written to the `Estimation` period field."),
      field("start_date_field", &T::start_date_field, optional_string,
          "Date custom field for the start date (default `Start date`)."),
      field("due_date_field", &T::due_date_field, optional_string,
          "Date custom field for the due date (default `Due date`)."));
}

// ---------------------------------------------------------------- comments and work items

struct ListCommentsArgs {
  std::string issue_id;
};
constexpr auto json_record(std::type_identity<ListCommentsArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ListCommentsArgs;
  return sablewick::json::record<T>(
      "ListCommentsArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id));
}

struct AddCommentArgs {
  std::string issue_id;
  std::string text;
};
constexpr auto json_record(std::type_identity<AddCommentArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = AddCommentArgs;
  return sablewick::json::record<T>(
      "AddCommentArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id),
      field("text", &T::text, required_string, "Comment text (Markdown)."));
}

struct ListWorkItemsArgs {
  std::string issue_id;
};
constexpr auto json_record(std::type_identity<ListWorkItemsArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ListWorkItemsArgs;
  return sablewick::json::record<T>(
      "ListWorkItemsArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id));
}

// All three fields are required, description included, so a work-item call missing any of them
// fails decoding and is refused before any client resolution.
struct AddWorkItemArgs {
  std::string issue_id;
  // The initializer only sets the value before decoding; as a required_u32 field, an omitted
  // `minutes` is a missing-field failure rather than a silent zero, while an explicit 0 decodes,
  // the positivity the description asks for not being checked here.
  std::uint32_t minutes = 0;
  std::string description;
};
constexpr auto json_record(std::type_identity<AddWorkItemArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = AddWorkItemArgs;
  return sablewick::json::record<T>(
      "AddWorkItemArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id),
      field("minutes", &T::minutes, required_u32, "Duration of the work in minutes (must be positive)."),
      field("description", &T::description, required_string,
          "Description of the work performed (required by YouTrack)."));
}

// A work item is addressed within its issue, so both the issue ID and the work item's own ID are
// required.
struct DeleteWorkItemArgs {
  std::string issue_id;
  std::string work_item_id;
};
constexpr auto json_record(std::type_identity<DeleteWorkItemArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = DeleteWorkItemArgs;
  return sablewick::json::record<T>(
      "DeleteWorkItemArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id),
      field("work_item_id", &T::work_item_id, required_string, "The work item's ID."));
}

// ---------------------------------------------------------------- projects

struct ProjectRefArgs {
  // Shared type behind parse_project_ref_args; its key is `short_name`, whereas CreateIssueArgs
  // and CreateArticleArgs use `project_short_name` for the same kind of value.
  std::string short_name;
};
constexpr auto json_record(std::type_identity<ProjectRefArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ProjectRefArgs;
  return sablewick::json::record<T>(
      "ProjectRefArgs",
      field("short_name", &T::short_name, required_string, "Project short name (e.g. `PROJ`)."));
}

// ---------------------------------------------------------------- articles

struct ListArticlesArgs {
  // All optional: the project filter, the query and the count can each be left out, so an empty
  // object decodes.
  std::optional<std::string> project_short_name;
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
};
constexpr auto json_record(std::type_identity<ListArticlesArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ListArticlesArgs;
  return sablewick::json::record<T>(
      "ListArticlesArgs",
      field("project_short_name", &T::project_short_name, optional_string,
          "Optional project short name to filter by (e.g. `PROJ`)."),
      field("query", &T::query, optional_string, "Optional YouTrack search query to filter articles."),
      field("top", &T::top, optional_u32, "Maximum number of articles to return."));
}

// The JSON key is `id`, not `article_id`, here and in UpdateArticleArgs; parse_article_id_args and
// article_id_args_schema are this type's named decoder and schema accessor.
struct ArticleIdArgs {
  std::string id;
};
constexpr auto json_record(std::type_identity<ArticleIdArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ArticleIdArgs;
  return sablewick::json::record<T>(
      "ArticleIdArgs",
      field("id", &T::id, required_string, "Article ID, either the readable ID (e.g. `PROJ-A-1`) or the database ID."));
}

// Project and summary are required; parent_id, when absent, names no parent article.
struct CreateArticleArgs {
  std::string project_short_name;
  std::string summary;
  std::optional<std::string> content;
  std::optional<std::string> parent_id;
};
constexpr auto json_record(std::type_identity<CreateArticleArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = CreateArticleArgs;
  return sablewick::json::record<T>(
      "CreateArticleArgs",
      field("project_short_name", &T::project_short_name, required_string,
          "Project short name the article belongs to (e.g. `PROJ`)."),
      field("summary", &T::summary, required_string, "Article summary (title)."),
      field("content", &T::content, optional_string, "Article content (Markdown)."),
      field("parent_id", &T::parent_id, optional_string, "Optional parent article ID to nest this article under."));
}

struct UpdateArticleArgs {
  std::string id;
  std::optional<std::string> summary;
  std::optional<std::string> content;
};
constexpr auto json_record(std::type_identity<UpdateArticleArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = UpdateArticleArgs;
  return sablewick::json::record<T>(
      "UpdateArticleArgs",
      field("id", &T::id, required_string, "Article ID, either the readable ID or the database ID."),
      field("summary", &T::summary, optional_string, "New summary (title)."),
      field("content", &T::content, optional_string, "New content (Markdown)."));
}

// ---------------------------------------------------------------- agile boards

struct ListSprintsArgs {
  // The board is identified by name, not by ID, here and in SetSprintArgs.
  std::string board_name;
};
constexpr auto json_record(std::type_identity<ListSprintsArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ListSprintsArgs;
  return sablewick::json::record<T>(
      "ListSprintsArgs",
      field("board_name", &T::board_name, required_string, "Name of the agile board whose sprints to list."));
}

// Three required names: the issue, the board, and the sprint on that board.
struct SetSprintArgs {
  std::string issue_id;
  std::string board_name;
  std::string sprint_name;
};
constexpr auto json_record(std::type_identity<SetSprintArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = SetSprintArgs;
  return sablewick::json::record<T>(
      "SetSprintArgs",
      field("issue_id", &T::issue_id, required_string, arg_text::issue_id),
      field("board_name", &T::board_name, required_string, "Name of the agile board the sprint belongs to."),
      field("sprint_name", &T::sprint_name, required_string, "Name of the sprint to assign the issue to."));
}

// ---------------------------------------------------------------- users

struct ListUsersArgs {
  // The default of 100 announced for `top` is not written here; an absent top stays disengaged.
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
};
constexpr auto json_record(std::type_identity<ListUsersArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ListUsersArgs;
  return sablewick::json::record<T>(
      "ListUsersArgs",
      field("query", &T::query, optional_string, "Query string to filter users (matches login, full name, or email)."),
      field("top", &T::top, optional_u32, "Maximum number of users to return (default 100)."));
}

// Users are looked up by login alone, a required string.
struct GetUserArgs {
  std::string login;
};
constexpr auto json_record(std::type_identity<GetUserArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = GetUserArgs;
  return sablewick::json::record<T>(
      "GetUserArgs",
      field("login", &T::login, required_string, "User login to look up."));
}

// ---------------------------------------------------------------- shared types

// The types several tools take have named decoders and schema accessors of their own.
inline auto parse_issue_id_args(const boost::json::object& a) { return decode_args<IssueIdArgs>(a); }
// Each wrapper only forwards to decode_args<T>, with its return type deduced from that call, so
// every tool taking a shared type decodes through the same table.
inline auto parse_attachment_id_args(const boost::json::object& a) { return decode_args<AttachmentIdArgs>(a); }
inline auto parse_link_args(const boost::json::object& a) { return decode_args<LinkArgs>(a); }
inline auto parse_project_ref_args(const boost::json::object& a) { return decode_args<ProjectRefArgs>(a); }
inline auto parse_article_id_args(const boost::json::object& a) { return decode_args<ArticleIdArgs>(a); }
// These return the object input_schema_for<T> keeps in a function-local static: the first call
// generates it, later calls only copy the shared pointer, so tools sharing a type share one
// schema.
inline SharedSchema issue_id_args_schema() { return input_schema_for<IssueIdArgs>(); }
inline SharedSchema attachment_id_args_schema() { return input_schema_for<AttachmentIdArgs>(); }
inline SharedSchema link_args_schema() { return input_schema_for<LinkArgs>(); }
inline SharedSchema project_ref_args_schema() { return input_schema_for<ProjectRefArgs>(); }
inline SharedSchema article_id_args_schema() { return input_schema_for<ArticleIdArgs>(); }

}  // namespace vantorel::server
