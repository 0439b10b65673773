// The tracker's REST operations: one coroutine per REST call the tools need.
//
// Every operation borrows a TrackerClient read-only (the caller keeps it alive until the
// operation completes), runs inside the caller's task, makes its requests strictly one after
// another and yields its value or an ApiError. Identifiers and free-text query values are
// percent-encoded into the paths; `fields` lists are written as they are. Argument checks come
// first and fail before any request is sent.
//
// Grouped by area, each group implemented in its own file:
//   issues             api_issues.cpp
//   issue details      api_details.cpp
//   links, attachments api_links.cpp
//   projects, boards   api_projects.cpp
//   date fields        api_dates.cpp
//   comments, work     api_comments.cpp
//   articles, users    api_articles.cpp
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sablewick/api_error.hpp"
#include "sablewick/client.hpp"
#include "sablewick/entities.hpp"
#include "sablewick/expected.hpp"
#include "sablewick/helpers.hpp"
#include "sablewick/json_record.hpp"

namespace sablewick::api {

using client::TrackerClient;

template <class T>
using Op = boost::asio::awaitable<Expected<T, ApiError>>;

// The page size of the paged reads (activities, the sprints of a board).
inline constexpr std::uint64_t kPageSize = 100;

// ---- Composed results ----------------------------------------------------------------------

// Everything shown about one issue. Only `issue` is required; every other list is best-effort
// and a failed step leaves its list empty and adds a warning instead.
struct IssueDetails {
  Issue issue;
  std::vector<IssueComment> comments;
  std::vector<WorkItem> workItems;
  std::vector<Sprint> sprints;
  std::vector<IssueLink> links;
  std::vector<std::string> warnings;
  // Why the comments read failed, beside its warning: a caller that lists only the comments
  // must tell "none" from "could not read them". Never written to JSON.
  std::optional<ApiError> comments_error;
};

// One link entry of an issue, reduced to what the link listing shows.
struct IssueLinkSummary {
  std::string link_type;
  std::string direction;             // "OUTWARD" when the tracker sent none
  std::optional<std::string> verb;   // left out when none
  std::vector<std::string> targets;  // idReadable of each linked issue
};

constexpr auto json_record(std::type_identity<IssueDetails>) {
  using namespace json::kind;
  return json::record<IssueDetails>(
      "IssueDetails", json::field("issue", &IssueDetails::issue, record_of<Issue>),
      json::field("comments", &IssueDetails::comments, list_of<IssueComment>),
      json::field("workItems", &IssueDetails::workItems, list_of<WorkItem>),
      json::field("sprints", &IssueDetails::sprints, list_of<Sprint>),
      json::field("links", &IssueDetails::links, list_of<IssueLink>),
      json::field("warnings", &IssueDetails::warnings, defaulted<json::ListOf<json::String>>));
}

constexpr auto json_record(std::type_identity<IssueLinkSummary>) {
  using namespace json::kind;
  return json::record<IssueLinkSummary>(
      "IssueLinkSummary", json::field("link_type", &IssueLinkSummary::link_type, strict_text),
      json::field("direction", &IssueLinkSummary::direction, strict_text),
      json::field("verb", &IssueLinkSummary::verb, optional_text, json::Emit::when_present),
      json::field("targets", &IssueLinkSummary::targets, defaulted<json::ListOf<json::String>>));
}

// The names and verbs the computed timeline reads, with their defaults.
struct TimelineSettings {
  std::string start_date_field = "Start date";
  std::string estimation_field = "Estimation";
  std::string due_date_field = "Due date";
  std::string assignee_field = "Assignee";
  std::string dependency_link = "depends on";
  std::string aggregation_link = "parent for";
  std::int64_t minutes_per_day = 480;
};

// ---- Field lists ---------------------------------------------------------------------------

inline constexpr std::string_view kIssueDetailFields =
    "idReadable,summary,description,customFields(name,value(login,fullName,presentation,name,minutes))";
inline constexpr std::string_view kActivityFields =
    "id,timestamp,author(login,fullName),category(id),field(name,customField(name)),"
    "added(name,id,localizedName,shortName,text),removed(name,id,localizedName,shortName,text)";
inline constexpr std::string_view kTimelineIssueFields =
    "idReadable,summary,customFields(name,value(login,fullName,presentation,name,minutes)),"
    "links(direction,linkType(name,sourceToTarget,targetToSource),issues(idReadable))";
inline constexpr std::string_view kProjectFields =
    "id,shortName,name,description,archived,leader(id,login,fullName,email,banned)";
inline constexpr std::string_view kArticleFields =
    "id,idReadable,summary,content,updated,created,hasChildren,parentArticle(id,idReadable,summary),"
    "project(id,shortName,name),tags(id,name),visibility,reporter(login,fullName)";
inline constexpr std::string_view kArticleListFields =
    "id,idReadable,summary,updated,parentArticle(id,idReadable,summary),project(id,shortName,name)";
inline constexpr std::string_view kDefaultDateFieldType = "DateIssueCustomField";

// ---- Issues (api_issues.cpp) ---------------------------------------------------------------

// Searches issues, then reads each found issue's sprints (a failed sprint read is logged and
// leaves that issue without sprints).
Op<std::vector<Issue>> query_issues(const TrackerClient& c, std::optional<std::string> query,
                                    std::optional<std::uint32_t> top, std::optional<std::uint32_t> skip);
Op<Issue> post_issue(const TrackerClient& c, std::string project_short_name, std::string summary,
                     std::optional<std::string> description, std::optional<std::string> issue_type,
                     std::optional<std::string> assignee_login);
Op<Issue> patch_issue(const TrackerClient& c, std::string issue_id, std::optional<std::string> summary,
                      std::optional<std::string> description);
Op<void> remove_issue(const TrackerClient& c, std::string issue_id);
Op<std::vector<CustomField>> fetch_issue_custom_fields(const TrackerClient& c, std::string issue_id);
// Pages of kPageSize until a short page or until `limit` items are collected; at most `limit`.
Op<std::vector<Activity>> fetch_issue_activities(const TrackerClient& c, std::string issue_id,
                                                 std::vector<std::string> categories,
                                                 std::optional<std::int64_t> start,
                                                 std::optional<std::int64_t> end, std::size_t limit);
Op<std::vector<IdOnly>> query_issue_ids(const TrackerClient& c, std::string query);
// One issue as the computed timeline reads it.
Op<RawTimelineIssue> fetch_timeline_issue(const TrackerClient& c, std::string issue_id);

// Reads each issue in id order and turns it into its timeline entry with `compute` (the
// timeline tool's computation, which cannot fail). The first failed read ends the call.
template <class Compute>
requires std::is_invocable_v<Compute&, const RawTimelineIssue&, const TimelineSettings&>
    Op<std::vector<std::invoke_result_t<Compute&, const RawTimelineIssue&, const TimelineSettings&>>>
    issue_timeline(const TrackerClient& c, std::vector<std::string> issue_ids, TimelineSettings settings,
                   Compute compute) {
  std::vector<std::invoke_result_t<Compute&, const RawTimelineIssue&, const TimelineSettings&>> out;
  out.reserve(issue_ids.size());
  for (auto& id : issue_ids) {
    auto raw = co_await fetch_timeline_issue(c, std::move(id));
    if (!raw) co_return unexpected(std::move(raw).error());
    out.push_back(compute(*raw, settings));
  }
  co_return out;
}

// ---- Issue details (api_details.cpp) -------------------------------------------------------

Op<IssueDetails> get_issue_details(const TrackerClient& c, std::string issue_id);
Op<std::vector<Sprint>> fetch_issue_sprints(const TrackerClient& c, std::string issue_id);

// ---- Links and attachments (api_links.cpp) -------------------------------------------------

Op<std::vector<IssueLink>> fetch_issue_links(const TrackerClient& c, std::string issue_id);
Op<std::vector<IssueLinkType>> fetch_link_types(const TrackerClient& c);
Op<std::vector<IssueLinkSummary>> summarize_issue_links(const TrackerClient& c, std::string issue_id);
// `verb` is a link verb ("depends on") or a link type name; the entry is chosen by
// find_link_type_by_verb.
Op<void> add_issue_link(const TrackerClient& c, std::string issue_id, std::string verb,
                        std::string target_issue_id);
Op<void> remove_issue_link(const TrackerClient& c, std::string issue_id, std::string verb,
                           std::string target_issue_id);

// The entry a verb means: its own direction's verb first, then either verb, then the link
// type's name or localized name; compared ignoring ASCII case after trimming the verb.
const IssueLink* find_link_type_by_verb(const std::vector<IssueLink>& links, std::string_view verb);
// Both verbs of every entry, in entry order, each only when present and not empty.
std::vector<std::string_view> collect_link_verbs(const std::vector<IssueLink>& links);
// "link type '{verb}' not found; available verbs: {sorted, deduplicated verbs or (none)}".
ApiError unknown_link_verb_error(const std::vector<IssueLink>& links, std::string_view verb);

Op<std::vector<Attachment>> fetch_attachments(const TrackerClient& c, std::string issue_id);

// A local file ready to be uploaded: a multipart form whose one part "file" holds the file's
// bytes under the last component of its path.
struct AttachmentFile {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string body;
};
// The file holds more bytes than the reader was allowed to take.
struct FileTooLarge {
  std::uint64_t size;  // as far as it is known: the larger of its reported size and what was read
};
using AttachmentReadError = std::variant<FileTooLarge, ApiError>;

// Reads the regular file at `path` (links followed) into its upload form. Anything else fails
// with "read {path}: {system text}": a directory with the text of EISDIR, a FIFO, device or
// socket with the text of EINVAL, without waiting for a FIFO's writer. A file of more than
// `max_bytes` bytes fails with FileTooLarge, and at most one read buffer more than `max_bytes`
// is read from a file that grows or reports too small a size. A name that is not valid UTF-8
// fails with "invalid filename: {path}".
//
// This blocks on the file system: call it away from the threads that serve requests.
Expected<AttachmentFile, AttachmentReadError> read_attachment_file(const std::string& path,
                                                                   std::uint64_t max_bytes);
// Sends the form once; the attachments the tracker created.
Op<std::vector<Attachment>> upload_attachment(const TrackerClient& c, std::string issue_id,
                                              AttachmentFile file);
// The file's bytes; refuses an HTML page served in place of the file.
Op<std::string> download_attachment(const TrackerClient& c, std::string attachment_url);
Op<void> remove_attachment(const TrackerClient& c, std::string issue_id, std::string attachment_id);

// ---- Projects, boards and commands (api_projects.cpp) --------------------------------------

Op<std::vector<Project>> fetch_projects(const TrackerClient& c);
// Exact, case-sensitive short-name match; "project '{}' not found" otherwise.
Op<Project> find_project(const TrackerClient& c, std::string short_name);
Op<std::string> project_id_by_short_name(const TrackerClient& c, std::string short_name);
Op<std::vector<BundleValue>> fetch_project_states(const TrackerClient& c, std::string short_name);
Op<std::vector<VcsProcessor>> fetch_vcs_processors(const TrackerClient& c, std::string short_name);
Op<std::vector<AgileBoard>> list_agile_boards(const TrackerClient& c);
Op<AgileBoard> find_board_by_name(const TrackerClient& c, std::string board_name);
Op<std::vector<Sprint>> list_board_sprints(const TrackerClient& c, std::string board_id);
Op<std::vector<Sprint>> fetch_sprints_by_board_name(const TrackerClient& c, std::string board_name);
Op<void> run_command(const TrackerClient& c, std::string command, std::vector<std::string> issue_ids);
Op<void> apply_issue_command(const TrackerClient& c, std::string issue_id, std::string command);
Op<void> assign_sprint(const TrackerClient& c, std::vector<std::string> issue_ids, std::string board_name,
                       std::string sprint_name);

// ---- Date custom fields (api_dates.cpp) ----------------------------------------------------

// Writes a YYYY-MM-DD date into a date custom field; after an HTTP 400 it retries once with the
// issue-level type derived from the project's field settings.
Op<void> set_issue_date_field(const TrackerClient& c, std::string issue_id, std::string field_name,
                              std::string date);
// {"customFields":[{"name":..,"$type":..,"value":millis}]}
json::Value custom_field_update_body(std::string_view field_name, std::string_view type, std::int64_t millis);

// ---- Comments and work items (api_comments.cpp) --------------------------------------------

Op<void> post_comment(const TrackerClient& c, std::string issue_id, std::string text);
Op<void> post_work_item(const TrackerClient& c, std::string issue_id, std::uint32_t minutes,
                        std::string description);
Op<std::vector<WorkItemFull>> fetch_work_items(const TrackerClient& c, std::string issue_id);
Op<void> remove_work_item(const TrackerClient& c, std::string issue_id, std::string work_item_id);

// ---- Articles and users (api_articles.cpp) -------------------------------------------------

Op<std::vector<Article>> fetch_articles(const TrackerClient& c, std::optional<std::string> project_short_name,
                                        std::optional<std::string> query, std::optional<std::uint32_t> top);
Op<Article> fetch_article(const TrackerClient& c, std::string article_id);
Op<Article> post_article(const TrackerClient& c, std::string project_short_name, std::string summary,
                         std::optional<std::string> content, std::optional<std::string> parent_article_id);
Op<Article> patch_article(const TrackerClient& c, std::string article_id, std::optional<std::string> summary,
                          std::optional<std::string> content);
Op<void> remove_article(const TrackerClient& c, std::string article_id);
Op<User> fetch_current_user(const TrackerClient& c);
Op<std::vector<User>> fetch_users(const TrackerClient& c, std::optional<std::string> query,
                                  std::optional<std::uint32_t> top);
Op<User> fetch_user(const TrackerClient& c, std::string login);

}  // namespace sablewick::api
