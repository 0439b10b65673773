// Everything shown about one issue in one call. Only the issue itself is required: every later
// step is best-effort, so a tracker that refuses one list still yields the rest, with a warning
// that says what is missing and why.
#include "api_requests.hpp"

namespace sablewick::api {

using detail::enc;

static_assert(kIssueDetailFields.size() == 97);

Op<std::vector<Sprint>> fetch_issue_sprints(const TrackerClient& c, std::string issue_id) {
  co_return co_await detail::get<std::vector<Sprint>>(
      c, "/api/issues/" + enc(issue_id) + "/sprints?fields=id,name,isCurrent,start,finish,archived");
}

Op<IssueDetails> get_issue_details(const TrackerClient& c, std::string issue_id) {
  auto issue = co_await detail::get<Issue>(
      c, "/api/issues/" + enc(issue_id) + "?fields=" + std::string(kIssueDetailFields));
  if (!issue) co_return unexpected(std::move(issue).error());

  IssueDetails d;
  d.issue = std::move(*issue);

  auto comments = co_await c.get_json<std::vector<IssueComment>>(
      "/api/issues/" + enc(issue_id) + "/comments?fields=id,created,updated,text,author(login,fullName)");
  if (comments) {
    d.comments = std::move(*comments);
  } else {
    d.warnings.push_back("comments: " + comments.error().display());
    d.comments_error = ApiError(std::move(comments).error());
  }

  auto work = co_await c.get_json<std::vector<WorkItem>>(
      "/api/issues/" + enc(issue_id) +
      "/timeTracking/workItems?fields=date,duration(minutes,presentation),author(login,fullName),text");
  if (work)
    d.workItems = std::move(*work);
  else
    d.warnings.push_back("work items: " + work.error().display());

  auto sprints = co_await fetch_issue_sprints(c, issue_id);
  if (sprints)
    d.sprints = std::move(*sprints);
  else
    d.warnings.push_back("sprints: " + sprints.error().display());

  // Read entry by entry, so that one entry the reader cannot make sense of costs only itself.
  auto links = co_await c.get_json<std::vector<json::Value>>(
      "/api/issues/" + enc(issue_id) +
      "/links?fields=linkType(name,localizedName,sourceToTarget,targetToSource,directed),"
      "issues(idReadable,summary,resolved)");
  if (!links) {
    d.warnings.push_back("links: " + links.error().display());
    co_return d;
  }
  std::size_t index = 0;
  for (auto& entry : *links) {
    auto link = json::from_value<IssueLink>(std::move(entry));
    if (link)
      d.links.push_back(std::move(*link));
    else
      d.warnings.push_back("links: skipped entry " + std::to_string(index) + ": " + link.error().message);
    ++index;
  }
  co_return d;
}

}  // namespace sablewick::api
