// The tool table: every tool the server offers, in registration order, each with its name, its
// description, its argument type and its body. Clients see the tools sorted by name (the server
// sorts its listing), so this order only groups them by area.
//
// A tool body is a free function of its area module:
//
//   boost::asio::awaitable<ToolOutcome> get_issue(ToolContext ctx, GetIssueArgs args);
//
// (without the last parameter for the tools that take NoArgs). It runs with the tracker client and
// the rights of its caller (tool_context.hpp), turns every ApiError into the -32603 error of its
// display text and ends with to_pretty_json.
//
// The table is a tuple of compile-time entries: the server's routes instantiate one call adapter
// per entry from it, with the argument type and the body as template arguments.
#pragma once

#include <string_view>
#include <tuple>

#include "tools/agile.hpp"
#include "tools/articles.hpp"
#include "tools/attachments.hpp"
#include "tools/comments.hpp"
#include "tools/common_args.hpp"
#include "tools/issue_links.hpp"
#include "tools/issue_reading.hpp"
#include "tools/issues.hpp"
#include "tools/projects.hpp"
#include "tools/schedule.hpp"
#include "tools/timeline.hpp"
#include "tools/users.hpp"
#include "tools/work_items.hpp"

namespace vantorel::tools {

// One entry: the tool's name and description as listed, its argument type and its body.
template <class Args, auto Body>
struct Tool {
  using ArgsType = Args;
  // The body is a non-type template argument, so each Tool<Args, Body> is its own type and
  // kToolTable's tuple has one element type per entry. The adapter instantiated for an entry calls
  // kBody directly, and no function pointer is stored in the object. The body must take
  // (ToolContext, Args), or only ToolContext for NoArgs, and return
  // boost::asio::awaitable<ToolOutcome>. Several entries share an argument type (IssueIdArgs
  // serves three tools, LinkArgs both link_issues and unlink_issues), so
  // input_schema_for<ArgsType> hands all of them the same shared schema object.
  static constexpr auto kBody = Body;

  // The name the listing shows. It views a string literal, so it lives for the whole program. The
  // server sorts its listing by this name, so moving an entry within the tuple changes only how
  // the source is grouped, not what clients see.
  std::string_view name;
  // The description is sent in the listing as it stands. Long descriptions are written as adjacent
  // literals that the compiler joins into one string, so each join must keep its space: the
  // timeline entry splits "...computed from issue primitives; the " and "start-date/...", and
  // dropping that trailing space would run "the" and "start-date" together.
  std::string_view description;
};

// clang-format off: one entry per tool, its description on one line as the listing shows it.
inline constexpr std::tuple kToolTable{
    Tool<SearchIssuesArgs, search_issues>{
        "search_issues",
        "Search issues with a YouTrack query (e.g. `project: PROJ State: Open #Unresolved`). `top` limits "
        "the count, `skip` offsets for paging. Returns id, summary, custom fields, assignee, and sprints."},
    Tool<GetIssueArgs, get_issue>{
        "get_issue",
        "Get a single issue by its readable ID (e.g. `PROJ-123`) or database ID, including description, "
        "custom fields, comments, work items, sprints, and links."},
    Tool<CreateIssueArgs, create_issue>{"create_issue",
                                        "Create a new issue. Requires the project short name and a summary; "
                                        "description, issue type, and assignee are optional."},
    Tool<UpdateIssueArgs, update_issue>{"update_issue",
                                        "Update an existing issue's summary and/or description."},
    Tool<DeleteIssueArgs, delete_issue>{"delete_issue", "Delete an issue by its ID."},
    Tool<ApplyCommandArgs, apply_command>{
        "apply_command",
        "Apply a YouTrack command to an issue (e.g. `State Fixed`, `Assignee me`, `tag regression`, "
        "`Priority Critical`). General-purpose way to change fields, tags, and links via the command "
        "language."},
    Tool<ActivitiesArgs, get_issue_activities>{"get_issue_activities",
                                               "Get the change history (activity stream) of an issue."},
    Tool<IssueIdArgs, list_issue_custom_fields>{
        "list_issue_custom_fields", "List the custom fields and their current values on an issue."},
    Tool<IssueIdArgs, list_issue_attachments>{"list_issue_attachments",
                                              "List the file attachments on an issue."},
    Tool<AddAttachmentArgs, add_issue_attachment>{
        "add_issue_attachment",
        "Upload a file as an attachment on an issue, e.g. a screenshot or log. Provide exactly one of "
        "`file_path` (a local path) or `content` (base64 bytes, with `filename`). YouTrack infers the MIME "
        "type from the file name's extension. Returns the created attachment(s) with id, name, url, size, "
        "and mimeType."},
    Tool<AttachmentIdArgs, get_issue_attachment>{
        "get_issue_attachment",
        "Download an issue attachment by id (use `list_issue_attachments` to find the id). Returns the "
        "attachment's metadata plus its bytes as base64 in `content_base64`."},
    Tool<AttachmentIdArgs, delete_issue_attachment>{"delete_issue_attachment",
                                                    "Delete an attachment from an issue by id."},
    Tool<NoArgs, list_link_types>{"list_link_types",
                                  "List the issue link types configured on the instance (e.g. Relates, "
                                  "Depends on), including the command-language verbs."},
    Tool<TimelineArgs, get_issue_timeline>{
        "get_issue_timeline",
        "Read a computed Gantt-style timeline for a set of issues, selected by a YouTrack `query` or an "
        "explicit `issue_ids` list (provide exactly one). Each entry carries the resolved start/end dates, "
        "estimation, assignee, and dependency/parent/child relationships. YouTrack has no Gantt REST "
        "resource, so the timeline is computed from issue primitives; the "
        "start-date/estimation/due-date/assignee fields and the dependency/aggregation link verbs are "
        "overridable."},
    Tool<LinkArgs, link_issues>{
        "link_issues",
        "Create a link from one issue to another. Identify `link_type` by its command verb (e.g. `depends "
        "on`, `parent for`, `relates to`) or the link-type display name; use `list_link_types` to discover "
        "the available verbs."},
    Tool<LinkArgs, unlink_issues>{"unlink_issues",
                                  "Remove an existing link from one issue to another, identified by the same "
                                  "`link_type` verb/name used to create it."},
    Tool<IssueIdArgs, list_issue_links>{"list_issue_links",
                                        "List an issue's links as focused summaries: link-type name, "
                                        "direction, command verb, and target issue ids."},
    Tool<SetScheduleArgs, set_issue_schedule>{
        "set_issue_schedule",
        "Set an issue's scheduling fields: `start_date` and/or `due_date` (each `yyyy-MM-dd`) and/or "
        "`estimation_minutes`. Provide at least one. The start/due date custom-field names are overridable "
        "(default `Start date` / `Due date`)."},
    Tool<ListCommentsArgs, list_comments>{"list_comments",
                                          "List comments on an issue, including author and timestamps."},
    Tool<AddCommentArgs, add_comment>{"add_comment", "Add a comment to an issue."},
    Tool<ListWorkItemsArgs, list_work_items>{"list_work_items",
                                             "List time-tracking work items logged against an issue."},
    Tool<AddWorkItemArgs, add_work_item>{"add_work_item",
                                         "Log a time-tracking work item against an issue. Requires the issue "
                                         "ID, a positive duration in minutes, and a description."},
    Tool<DeleteWorkItemArgs, delete_work_item>{"delete_work_item",
                                               "Delete a work item from an issue by its ID."},
    Tool<NoArgs, list_projects>{
        "list_projects",
        "List all projects, including short name, name, description, archived status, and leader."},
    Tool<ProjectRefArgs, get_project>{"get_project", "Get a single project by its short name."},
    Tool<ProjectRefArgs, list_project_states>{
        "list_project_states", "List the valid State values for a project's State custom field."},
    Tool<ProjectRefArgs, list_project_vcs_processors>{
        "list_project_vcs_processors", "List the VCS integration processors configured on a project."},
    Tool<ListArticlesArgs, list_articles>{
        "list_articles",
        "List knowledge base articles, optionally filtered by project short name and/or a search query."},
    Tool<ArticleIdArgs, get_article>{"get_article",
                                     "Get a single knowledge base article by ID, including its content."},
    Tool<CreateArticleArgs, create_article>{
        "create_article",
        "Create a new knowledge base article. Requires the project short name and a summary; content and a "
        "parent article ID are optional."},
    Tool<UpdateArticleArgs, update_article>{"update_article",
                                            "Update an existing article's summary and/or content."},
    Tool<ArticleIdArgs, delete_article>{"delete_article", "Delete a knowledge base article by ID."},
    Tool<NoArgs, list_boards>{"list_boards", "List agile boards (id and name)."},
    Tool<ListSprintsArgs, list_sprints>{"list_sprints", "List the sprints on an agile board by board name."},
    Tool<SetSprintArgs, set_issue_sprint>{
        "set_issue_sprint", "Assign an issue to a sprint on an agile board (both identified by name)."},
    Tool<NoArgs, get_current_user>{"get_current_user", "Get the current authenticated user."},
    Tool<ListUsersArgs, list_users>{
        "list_users",
        "List users, optionally filtered by a query string matching login, full name, or email."},
    Tool<GetUserArgs, get_user>{"get_user", "Get a single user by login."},
};
// clang-format on

}  // namespace vantorel::tools
