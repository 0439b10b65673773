// Issue operations: search, create, update, delete, custom fields, activity history and the
// reads behind the computed timeline.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api_requests.hpp"
#include "sablewick/log.hpp"
#include "sablewick/text.hpp"

namespace sablewick::api {

using detail::enc;
using detail::fail;

// These checks fix the exact lengths of the shared field lists, so any edit to a list's text fails
// the build until its count here is changed to match.
static_assert(kActivityFields.size() == 168);
static_assert(kTimelineIssueFields.size() == 166);

namespace {

// The fields asked of every issue in a search; sprints are not among them and are filled in per
// issue afterwards.
constexpr std::string_view kSearchFields =
    "idReadable,summary,customFields(name,value(login,fullName,presentation,name)),"
    "assignee(fullName,login)";
static_assert(kSearchFields.size() == 102);

// The answer of creating or updating an issue.
constexpr std::string_view kIssueWriteFields =
    "fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))";

}  // namespace

// The path always carries "&query=", with an empty value when no query is given; "$top" and
// "$skip" appear only when set (top 10, skip 20 adds "&$top=10&$skip=20"). A failed search fails
// the whole operation, while each found issue costs one more GET, made one after another, so a
// search returning N issues makes N+1 requests.
Op<std::vector<Issue>> query_issues(const TrackerClient& c, std::optional<std::string> query,
                                    std::optional<std::uint32_t> top, std::optional<std::uint32_t> skip) {
  std::string path = "/api/issues?fields=";
  path += kSearchFields;
  path += "&query=";
  if (query) path += enc(*query);
  if (top) path += "&$top=" + std::to_string(*top);
  if (skip) path += "&$skip=" + std::to_string(*skip);

  auto issues = co_await detail::get<std::vector<Issue>>(c, std::move(path));
  if (!issues) co_return unexpected(std::move(issues).error());

  // The search cannot ask for sprints; each issue's are read on their own, and a failure there
  // costs only that issue's sprints.
  for (auto& issue : *issues) {
    // The sprint read goes through the client directly rather than detail::get, so a failure stays
    // a client error that is only logged; that issue's sprints are then left untouched.
    auto sprints = co_await c.get_json<std::vector<Sprint>>("/api/issues/" + enc(issue.idReadable) +
                                                            "/sprints?fields=id,name");
    if (sprints) {
      issue.sprints = std::move(*sprints);
    } else if (log::enabled(log::Level::Warn, "sablewick::api")) {
      log::emit(log::Level::Warn, "sablewick::api", "could not fetch sprints for issue; continuing",
                {{"issue", issue.idReadable}, {"error", sprints.error().display()}});
    }
  }
  co_return std::move(*issues);
}

// Summary and project name are checked before any request. The short name is turned into the
// project's id by listing projects, which is one extra GET. Type and assignee are sent as
// custom-field entries with their text trimmed; the summary is sent as given.
Op<Issue> post_issue(const TrackerClient& c, std::string project_short_name, std::string summary,
                     std::optional<std::string> description, std::optional<std::string> issue_type,
                     std::optional<std::string> assignee_login) {
  if (text::is_blank(summary)) co_return fail("summary is required");
  if (text::is_blank(project_short_name)) co_return fail("project short name is required");

  auto project_id = co_await project_id_by_short_name(c, project_short_name);
  if (!project_id) co_return unexpected(std::move(project_id).error());

  boost::json::object body;
  body["project"] = boost::json::object{{"id", std::move(*project_id)}};
  body["summary"] = std::move(summary);
  // An empty description is left out rather than sent as an empty string.
  if (description && !description->empty()) body["description"] = std::move(*description);

  boost::json::array custom_fields;
  if (issue_type && !text::is_blank(*issue_type)) {
    boost::json::object entry;
    entry["name"] = "Type";
    entry["$type"] = "SingleEnumIssueCustomField";
    entry["value"] = boost::json::object{{"name", text::trim(*issue_type)}};
    custom_fields.push_back(std::move(entry));
  }
  if (assignee_login && !text::is_blank(*assignee_login)) {
    boost::json::object entry;
    entry["name"] = "Assignee";
    entry["$type"] = "SingleUserIssueCustomField";
    entry["value"] = boost::json::object{{"login", text::trim(*assignee_login)}};
    custom_fields.push_back(std::move(entry));
  }
  // The key is added only when at least one entry exists, so an empty array is never sent.
  if (!custom_fields.empty()) body["customFields"] = std::move(custom_fields);

  co_return co_await detail::post_for<Issue>(c, "/api/issues?" + std::string(kIssueWriteFields),
                                             std::move(body));
}

// Only the fields passed go into the body, so a present empty string is sent and can clear that
// field. With neither field, an empty object is still posted. The update is a POST to the issue's
// own path, and the answer is read with the same fields as a create.
Op<Issue> patch_issue(const TrackerClient& c, std::string issue_id, std::optional<std::string> summary,
                      std::optional<std::string> description) {
  boost::json::object body;
  if (summary) body["summary"] = std::move(*summary);
  if (description) body["description"] = std::move(*description);
  co_return co_await detail::post_for<Issue>(
      c, "/api/issues/" + enc(issue_id) + "?" + std::string(kIssueWriteFields), std::move(body));
}

Op<void> remove_issue(const TrackerClient& c, std::string issue_id) {
  co_return co_await detail::del(c, "/api/issues/" + enc(issue_id));
}

// Only the issue's customFields are read. The value sub-fields cover several kinds of value, and
// "$type" tells which kind each one is.
Op<std::vector<CustomField>> fetch_issue_custom_fields(const TrackerClient& c, std::string issue_id) {
  auto only = co_await detail::get<CustomFieldsOnly>(
      c, "/api/issues/" + enc(issue_id) +
             "?fields=customFields(name,value($type,name,presentation,fullName,login,minutes,text))");
  if (!only) co_return unexpected(std::move(only).error());
  co_return std::move(only->customFields);
}

// Categories are joined with commas and encoded as one value, so {"A","B"} becomes the encoded
// "A,B". Pages of kPageSize are read until a short page arrives or at least `limit` activities are
// held. With limit 0 the first page is still fetched, and the resize afterwards empties the
// result.
Op<std::vector<Activity>> fetch_issue_activities(const TrackerClient& c, std::string issue_id,
                                                 std::vector<std::string> categories,
                                                 std::optional<std::int64_t> start,
                                                 std::optional<std::int64_t> end, std::size_t limit) {
  std::string base = "/api/issues/" + enc(issue_id) + "/activities?fields=";
  base += kActivityFields;
  if (!categories.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < categories.size(); ++i) {
      if (i > 0) joined += ',';
      joined += categories[i];
    }
    base += "&categories=" + enc(joined);
  }
  if (start) base += "&start=" + std::to_string(*start);
  if (end) base += "&end=" + std::to_string(*end);

  std::vector<Activity> out;
  // A short page means the server has nothing further, so no more pages are asked for.
  for (std::uint64_t skip = 0;; skip += kPageSize) {
    auto page = co_await detail::get<std::vector<Activity>>(
        c, base + "&$top=" + std::to_string(kPageSize) + "&$skip=" + std::to_string(skip));
    if (!page) co_return unexpected(std::move(page).error());
    const bool short_page = page->size() < kPageSize;
    for (auto& a : *page) out.push_back(std::move(a));
    if (short_page || out.size() >= limit) break;
  }
  // The last page read can overshoot `limit`, so the result is cut back to exactly `limit`.
  if (out.size() > limit) out.resize(limit);
  co_return out;
}

// No "$top" or "$skip" is sent, so the result is a single unpaged answer.
Op<std::vector<IdOnly>> query_issue_ids(const TrackerClient& c, std::string query) {
  co_return co_await detail::get<std::vector<IdOnly>>(c, "/api/issues?fields=idReadable&query=" + enc(query));
}

// A single GET asking for kTimelineIssueFields, with the answer decoded as RawTimelineIssue.
Op<RawTimelineIssue> fetch_timeline_issue(const TrackerClient& c, std::string issue_id) {
  co_return co_await detail::get<RawTimelineIssue>(
      c, "/api/issues/" + enc(issue_id) + "?fields=" + std::string(kTimelineIssueFields));
}

}  // namespace sablewick::api
