// The argument types of the 38 tools: one record and one table per type.
//
// The tables are the only place a field's JSON name, presence and description are written; the
// call adapters decode with them and the tool router derives the input schemas from them
// (arg_engine.hpp). Required fields come first in every type. Defaults and limits the
// descriptions announce are applied by the tool bodies, not here: decoding accepts any value of
// the field's kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "server/arg_engine.hpp"

namespace vantorel::server {

namespace arg_text {
inline constexpr std::string_view issue_id =
    "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.";
}  // namespace arg_text

// ---------------------------------------------------------------- issue tools

struct SearchIssuesArgs {
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  std::optional<std::uint32_t> skip;
};
template <>
struct ArgSpec<SearchIssuesArgs> {
  using T = SearchIssuesArgs;
  static constexpr std::string_view title = "SearchIssuesArgs";
  static constexpr auto fields = std::tuple{
      arg("query", &T::query,
          "YouTrack search query, e.g. `project: PROJ State: Open #Unresolved`.\n"
          "Defaults to all visible issues when empty."),
      arg("top", &T::top, "Maximum number of issues to return."),
      arg("skip", &T::skip, "Number of issues to skip (for paging)."),
  };
};

struct GetIssueArgs {
  std::string issue_id;
};
template <>
struct ArgSpec<GetIssueArgs> {
  using T = GetIssueArgs;
  static constexpr std::string_view title = "GetIssueArgs";
  static constexpr auto fields = std::tuple{arg("issue_id", &T::issue_id, arg_text::issue_id)};
};

struct CreateIssueArgs {
  std::string project_short_name;
  std::string summary;
  std::optional<std::string> description;
  std::optional<std::string> issue_type;
  std::optional<std::string> assignee;
};
template <>
struct ArgSpec<CreateIssueArgs> {
  using T = CreateIssueArgs;
  static constexpr std::string_view title = "CreateIssueArgs";
  static constexpr auto fields = std::tuple{
      arg("project_short_name", &T::project_short_name,
          "Project short name the issue belongs to (e.g. `PROJ`)."),
      arg("summary", &T::summary, "Issue summary (title)."),
      arg("description", &T::description, "Issue description (Markdown)."),
      arg("issue_type", &T::issue_type, "Optional issue Type (e.g. `Bug`, `Task`)."),
      arg("assignee", &T::assignee, "Optional assignee login."),
  };
};

struct UpdateIssueArgs {
  std::string issue_id;
  std::optional<std::string> summary;
  std::optional<std::string> description;
};
template <>
struct ArgSpec<UpdateIssueArgs> {
  using T = UpdateIssueArgs;
  static constexpr std::string_view title = "UpdateIssueArgs";
  static constexpr auto fields = std::tuple{
      arg("issue_id", &T::issue_id, arg_text::issue_id),
      arg("summary", &T::summary, "New summary (title)."),
      arg("description", &T::description, "New description (Markdown)."),
  };
};

struct DeleteIssueArgs {
  std::string issue_id;
};
template <>
struct ArgSpec<DeleteIssueArgs> {
  using T = DeleteIssueArgs;
  static constexpr std::string_view title = "DeleteIssueArgs";
  static constexpr auto fields = std::tuple{arg("issue_id", &T::issue_id, arg_text::issue_id)};
};

struct ApplyCommandArgs {
  std::string issue_id;
  std::string command;
};
template <>
struct ArgSpec<ApplyCommandArgs> {
  using T = ApplyCommandArgs;
  static constexpr std::string_view title = "ApplyCommandArgs";
  static constexpr auto fields = std::tuple{
      arg("issue_id", &T::issue_id, arg_text::issue_id),
      arg("command", &T::command,
          "The YouTrack command to apply, e.g. `State Fixed`, `Assignee me`,\n"
          "`Priority Critical tag regression`, `Estimation 2h`. This is the way to\n"
          "change state, assignee, priority, type, estimation, tags, and links."),
  };
};

struct ActivitiesArgs {
  std::string issue_id;
  std::optional<std::uint32_t> limit;
};
template <>
struct ArgSpec<ActivitiesArgs> {
  using T = ActivitiesArgs;
  static constexpr std::string_view title = "ActivitiesArgs";
  static constexpr auto fields = std::tuple{
      arg("issue_id", &T::issue_id, arg_text::issue_id),
      arg("limit", &T::limit, "Maximum number of activity entries to return."),
  };
};

struct IssueIdArgs {
  std::string issue_id;
};
template <>
struct ArgSpec<IssueIdArgs> {
  using T = IssueIdArgs;
  static constexpr std::string_view title = "IssueIdArgs";
  static constexpr auto fields = std::tuple{arg("issue_id", &T::issue_id, arg_text::issue_id)};
};

struct AddAttachmentArgs {
  std::string issue_id;
  std::optional<std::string> file_path;
  std::optional<std::string> content;
  std::optional<std::string> filename;
};
template <>
struct ArgSpec<AddAttachmentArgs> {
  using T = AddAttachmentArgs;
  static constexpr std::string_view title = "AddAttachmentArgs";
  static constexpr auto fields = std::tuple{
      arg("issue_id", &T::issue_id, arg_text::issue_id),
      arg("file_path", &T::file_path,
          "Path to a local file to upload (primary input). Mutually exclusive with\n"
          "`content`; provide exactly one. The file's name (and thus extension, from\n"
          "which YouTrack infers the MIME type) is taken from this path."),
      arg("content", &T::content,
          "Base64-encoded file bytes to upload. Mutually exclusive with `file_path`;\n"
          "provide exactly one. Requires `filename`."),
      arg("filename", &T::filename,
          "File name to store the attachment under when uploading via `content`. Its\n"
          "extension drives the MIME type YouTrack infers. Required with `content`;\n"
          "ignored for `file_path` (the path's own file name is used)."),
  };
};

struct AttachmentIdArgs {
  std::string issue_id;
  std::string attachment_id;
};
template <>
struct ArgSpec<AttachmentIdArgs> {
  using T = AttachmentIdArgs;
  static constexpr std::string_view title = "AttachmentIdArgs";
  static constexpr auto fields = std::tuple{
      arg("issue_id", &T::issue_id, arg_text::issue_id),
      arg("attachment_id", &T::attachment_id,
          "The attachment's `id`, as returned by `list_issue_attachments`."),
  };
};

// The tools without arguments: any object decodes, whatever its members.
struct NoArgs {};
template <>
struct ArgSpec<NoArgs> {
  static constexpr std::string_view title = "NoArgs";
  static constexpr std::tuple<> fields{};
};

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
template <>
struct ArgSpec<TimelineArgs> {
  using T = TimelineArgs;
  static constexpr std::string_view title = "TimelineArgs";
  static constexpr auto fields = std::tuple{
      arg("query", &T::query,
          "YouTrack search query selecting the issues to chart, e.g.\n"
          "`project: PROJ #Unresolved`. Provide exactly one of `query` or\n"
          "`issue_ids`."),
      arg("issue_ids", &T::issue_ids,
          "Explicit set of issue IDs to chart, in the order they should appear.\n"
          "Provide exactly one of `query` or `issue_ids`."),
      arg("start_date_field", &T::start_date_field,
          "Date custom field holding each bar's start (default `Start date`)."),
      arg("estimation_field", &T::estimation_field,
          "Period custom field holding each bar's duration (default `Estimation`)."),
      arg("due_date_field", &T::due_date_field,
          "Date custom field holding a stored end date, preferred over a computed\n"
          "one (default `Due date`)."),
      arg("assignee_field", &T::assignee_field,
          "People custom field used as each bar's owner (default `Assignee`)."),
      arg("dependency_link", &T::dependency_link,
          "Dependency link verb; the issues a bar depends on (default `depends on`)."),
      arg("aggregation_link", &T::aggregation_link,
          "Aggregation link verb; the parent/child rollup (default `parent for`)."),
      arg("minutes_per_day", &T::minutes_per_day,
          "Working minutes per day, used to turn an estimation into calendar days\n"
          "when no stored end date exists (default `480`, i.e. 8h)."),
  };
};

struct LinkArgs {
  std::string issue_id;
  std::string link_type;
  std::string target_issue_id;
};
template <>
struct ArgSpec<LinkArgs> {
  using T = LinkArgs;
  static constexpr std::string_view title = "LinkArgs";
  static constexpr auto fields = std::tuple{
      arg("issue_id", &T::issue_id,
          "Source issue ID, either the readable ID (e.g. `PROJ-123`) or the\n"
          "database ID."),
      arg("link_type", &T::link_type,
          "Link type, identified by its inward/outward command verb (e.g.\n"
          "`depends on`, `parent for`, `relates to`) or the link-type display name.\n"
          "Use `list_link_types` to discover the available verbs."),
      arg("target_issue_id", &T::target_issue_id, "Target issue ID the link points to."),
  };
};

struct SetScheduleArgs {
  std::string issue_id;
  std::optional<std::string> start_date;
  std::optional<std::string> due_date;
  std::optional<std::uint32_t> estimation_minutes;
  std::optional<std::string> start_date_field;
  std::optional<std::string> due_date_field;
};
template <>
struct ArgSpec<SetScheduleArgs> {
  using T = SetScheduleArgs;
  static constexpr std::string_view title = "SetScheduleArgs";
  static constexpr auto fields = std::tuple{
      arg("issue_id", &T::issue_id, arg_text::issue_id),
      arg("start_date", &T::start_date,
          "Start date as `yyyy-MM-dd`, written to the start-date field."),
      arg("due_date", &T::due_date, "Due date as `yyyy-MM-dd`, written to the due-date field."),
      arg("estimation_minutes", &T::estimation_minutes,
          "Estimation in minutes, written to the `Estimation` period field."),
      arg("start_date_field", &T::start_date_field,
          "Date custom field for the start date (default `Start date`)."),
      arg("due_date_field", &T::due_date_field,
          "Date custom field for the due date (default `Due date`)."),
  };
};

// ---------------------------------------------------------------- comments and work items

struct ListCommentsArgs {
  std::string issue_id;
};
template <>
struct ArgSpec<ListCommentsArgs> {
  using T = ListCommentsArgs;
  static constexpr std::string_view title = "ListCommentsArgs";
  static constexpr auto fields = std::tuple{arg("issue_id", &T::issue_id, arg_text::issue_id)};
};

struct AddCommentArgs {
  std::string issue_id;
  std::string text;
};
template <>
struct ArgSpec<AddCommentArgs> {
  using T = AddCommentArgs;
  static constexpr std::string_view title = "AddCommentArgs";
  static constexpr auto fields = std::tuple{
      arg("issue_id", &T::issue_id, arg_text::issue_id),
      arg("text", &T::text, "Comment text (Markdown)."),
  };
};

struct ListWorkItemsArgs {
  std::string issue_id;
};
template <>
struct ArgSpec<ListWorkItemsArgs> {
  using T = ListWorkItemsArgs;
  static constexpr std::string_view title = "ListWorkItemsArgs";
  static constexpr auto fields = std::tuple{arg("issue_id", &T::issue_id, arg_text::issue_id)};
};

struct AddWorkItemArgs {
  std::string issue_id;
  std::uint32_t minutes = 0;
  std::string description;
};
template <>
struct ArgSpec<AddWorkItemArgs> {
  using T = AddWorkItemArgs;
  static constexpr std::string_view title = "AddWorkItemArgs";
  static constexpr auto fields = std::tuple{
      arg("issue_id", &T::issue_id, arg_text::issue_id),
      arg("minutes", &T::minutes, "Duration of the work in minutes (must be positive)."),
      arg("description", &T::description,
          "Description of the work performed (required by YouTrack)."),
  };
};

struct DeleteWorkItemArgs {
  std::string issue_id;
  std::string work_item_id;
};
template <>
struct ArgSpec<DeleteWorkItemArgs> {
  using T = DeleteWorkItemArgs;
  static constexpr std::string_view title = "DeleteWorkItemArgs";
  static constexpr auto fields = std::tuple{
      arg("issue_id", &T::issue_id, arg_text::issue_id),
      arg("work_item_id", &T::work_item_id, "The work item's ID."),
  };
};

// ---------------------------------------------------------------- projects

struct ProjectRefArgs {
  std::string short_name;
};
template <>
struct ArgSpec<ProjectRefArgs> {
  using T = ProjectRefArgs;
  static constexpr std::string_view title = "ProjectRefArgs";
  static constexpr auto fields =
      std::tuple{arg("short_name", &T::short_name, "Project short name (e.g. `PROJ`).")};
};

// ---------------------------------------------------------------- articles

struct ListArticlesArgs {
  std::optional<std::string> project_short_name;
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
};
template <>
struct ArgSpec<ListArticlesArgs> {
  using T = ListArticlesArgs;
  static constexpr std::string_view title = "ListArticlesArgs";
  static constexpr auto fields = std::tuple{
      arg("project_short_name", &T::project_short_name,
          "Optional project short name to filter by (e.g. `PROJ`)."),
      arg("query", &T::query, "Optional YouTrack search query to filter articles."),
      arg("top", &T::top, "Maximum number of articles to return."),
  };
};

struct ArticleIdArgs {
  std::string id;
};
template <>
struct ArgSpec<ArticleIdArgs> {
  using T = ArticleIdArgs;
  static constexpr std::string_view title = "ArticleIdArgs";
  static constexpr auto fields = std::tuple{
      arg("id", &T::id, "Article ID, either the readable ID (e.g. `PROJ-A-1`) or the database ID.")};
};

struct CreateArticleArgs {
  std::string project_short_name;
  std::string summary;
  std::optional<std::string> content;
  std::optional<std::string> parent_id;
};
template <>
struct ArgSpec<CreateArticleArgs> {
  using T = CreateArticleArgs;
  static constexpr std::string_view title = "CreateArticleArgs";
  static constexpr auto fields = std::tuple{
      arg("project_short_name", &T::project_short_name,
          "Project short name the article belongs to (e.g. `PROJ`)."),
      arg("summary", &T::summary, "Article summary (title)."),
      arg("content", &T::content, "Article content (Markdown)."),
      arg("parent_id", &T::parent_id, "Optional parent article ID to nest this article under."),
  };
};

struct UpdateArticleArgs {
  std::string id;
  std::optional<std::string> summary;
  std::optional<std::string> content;
};
template <>
struct ArgSpec<UpdateArticleArgs> {
  using T = UpdateArticleArgs;
  static constexpr std::string_view title = "UpdateArticleArgs";
  static constexpr auto fields = std::tuple{
      arg("id", &T::id, "Article ID, either the readable ID or the database ID."),
      arg("summary", &T::summary, "New summary (title)."),
      arg("content", &T::content, "New content (Markdown)."),
  };
};

// ---------------------------------------------------------------- agile boards

struct ListSprintsArgs {
  std::string board_name;
};
template <>
struct ArgSpec<ListSprintsArgs> {
  using T = ListSprintsArgs;
  static constexpr std::string_view title = "ListSprintsArgs";
  static constexpr auto fields =
      std::tuple{arg("board_name", &T::board_name, "Name of the agile board whose sprints to list.")};
};

struct SetSprintArgs {
  std::string issue_id;
  std::string board_name;
  std::string sprint_name;
};
template <>
struct ArgSpec<SetSprintArgs> {
  using T = SetSprintArgs;
  static constexpr std::string_view title = "SetSprintArgs";
  static constexpr auto fields = std::tuple{
      arg("issue_id", &T::issue_id, arg_text::issue_id),
      arg("board_name", &T::board_name, "Name of the agile board the sprint belongs to."),
      arg("sprint_name", &T::sprint_name, "Name of the sprint to assign the issue to."),
  };
};

// ---------------------------------------------------------------- users

struct ListUsersArgs {
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
};
template <>
struct ArgSpec<ListUsersArgs> {
  using T = ListUsersArgs;
  static constexpr std::string_view title = "ListUsersArgs";
  static constexpr auto fields = std::tuple{
      arg("query", &T::query, "Query string to filter users (matches login, full name, or email)."),
      arg("top", &T::top, "Maximum number of users to return (default 100)."),
  };
};

struct GetUserArgs {
  std::string login;
};
template <>
struct ArgSpec<GetUserArgs> {
  using T = GetUserArgs;
  static constexpr std::string_view title = "GetUserArgs";
  static constexpr auto fields = std::tuple{arg("login", &T::login, "User login to look up.")};
};

// ---------------------------------------------------------------- shared types

// The types several tools take have named decoders and schema accessors of their own.
inline auto parse_issue_id_args(const boost::json::object& a) { return decode_args<IssueIdArgs>(a); }
inline auto parse_attachment_id_args(const boost::json::object& a) { return decode_args<AttachmentIdArgs>(a); }
inline auto parse_link_args(const boost::json::object& a) { return decode_args<LinkArgs>(a); }
inline auto parse_project_ref_args(const boost::json::object& a) { return decode_args<ProjectRefArgs>(a); }
inline auto parse_article_id_args(const boost::json::object& a) { return decode_args<ArticleIdArgs>(a); }
inline SharedSchema issue_id_args_schema() { return input_schema_for<IssueIdArgs>(); }
inline SharedSchema attachment_id_args_schema() { return input_schema_for<AttachmentIdArgs>(); }
inline SharedSchema link_args_schema() { return input_schema_for<LinkArgs>(); }
inline SharedSchema project_ref_args_schema() { return input_schema_for<ProjectRefArgs>(); }
inline SharedSchema article_id_args_schema() { return input_schema_for<ArticleIdArgs>(); }

}  // namespace vantorel::server
