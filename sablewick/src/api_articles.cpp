// Knowledge-base article and user operations.
#include <boost/json/object.hpp>

#include "api_requests.hpp"
#include "sablewick/text.hpp"

namespace sablewick::api {

using detail::enc;
using detail::fail;

// Pins the length of each field list, so any edit to the list stops the build until its count here
// is updated too.
static_assert(kArticleFields.size() == 171);
static_assert(kArticleListFields.size() == 93);

namespace {

// Begins with "?", so it is appended straight to a path that has no query yet; fetch_users then
// adds "&$top=" after it.
constexpr std::string_view kUserFields = "?fields=id,login,fullName,email,banned";

}  // namespace

Op<std::vector<Article>> fetch_articles(const TrackerClient& c, std::optional<std::string> project_short_name,
                                        std::optional<std::string> query, std::optional<std::uint32_t> top) {
  std::string path = "/api/articles?fields=" + std::string(kArticleListFields);
  // The project is named inside the tracker's own query language.
  std::string effective;
  // With a project, the query is added after the project clause, e.g. project "ABC" and query
  // "#Unresolved" give "project: {ABC} #Unresolved"; a blank query is dropped.
  if (project_short_name) {
    effective = "project: {" + *project_short_name + "}";
    if (query && !text::is_blank(*query)) effective += " " + *query;
  } else if (query) {
    // Without a project the query is used as it stands, so a query of only spaces is still sent.
    effective = *query;
  }
  // An empty result sends no query parameter at all.
  if (!effective.empty()) path += "&query=" + enc(effective);
  if (top) path += "&$top=" + std::to_string(*top);
  co_return co_await detail::get<std::vector<Article>>(c, std::move(path));
}

Op<Article> fetch_article(const TrackerClient& c, std::string article_id) {
  co_return co_await detail::get<Article>(
      c, "/api/articles/" + enc(article_id) + "?fields=" + std::string(kArticleFields));
}

Op<Article> post_article(const TrackerClient& c, std::string project_short_name, std::string summary,
                         std::optional<std::string> content, std::optional<std::string> parent_article_id) {
  // Both checks run before any request, so blank input costs no round trip.
  if (text::is_blank(project_short_name)) co_return fail("project short name is required");
  if (text::is_blank(summary)) co_return fail("article summary is required");

  // The short name is turned into the project's id by a separate request, whose error is returned
  // unchanged.
  auto project_id = co_await project_id_by_short_name(c, project_short_name);
  if (!project_id) co_return unexpected(std::move(project_id).error());

  boost::json::object body;
  body["project"] = boost::json::object{{"id", std::move(*project_id)}};
  body["summary"] = std::move(summary);
  // Missing content is sent as an empty string rather than left out.
  body["content"] = content ? std::move(*content) : std::string();
  // An empty parent id counts as no parent.
  if (parent_article_id && !parent_article_id->empty()) {
    body["parentArticle"] = boost::json::object{{"id", std::move(*parent_article_id)}};
  }
  co_return co_await detail::post_for<Article>(c, "/api/articles?fields=" + std::string(kArticleFields),
                                               std::move(body));
}

Op<Article> patch_article(const TrackerClient& c, std::string article_id, std::optional<std::string> summary,
                          std::optional<std::string> content) {
  // Only presence is checked: an empty summary or content is still sent.
  if (!summary && !content) co_return fail("nothing to update: pass at least one of summary, content");
  boost::json::object body;
  if (summary) body["summary"] = std::move(*summary);
  if (content) body["content"] = std::move(*content);
  co_return co_await detail::post_for<Article>(
      c, "/api/articles/" + enc(article_id) + "?fields=" + std::string(kArticleFields), std::move(body));
}

Op<void> remove_article(const TrackerClient& c, std::string article_id) {
  co_return co_await detail::del(c, "/api/articles/" + enc(article_id));
}

Op<User> fetch_current_user(const TrackerClient& c) {
  co_return co_await detail::get<User>(c, "/api/users/me" + std::string(kUserFields));
}

Op<std::vector<User>> fetch_users(const TrackerClient& c, std::optional<std::string> query,
                                  std::optional<std::uint32_t> top) {
  // $top is always sent, 100 when not given; an empty query is left out.
  std::string path = "/api/users" + std::string(kUserFields) + "&$top=" + std::to_string(top.value_or(100));
  if (query && !query->empty()) path += "&query=" + enc(*query);
  co_return co_await detail::get<std::vector<User>>(c, std::move(path));
}

Op<User> fetch_user(const TrackerClient& c, std::string login) {
  co_return co_await detail::get<User>(c, "/api/users/" + enc(login) + std::string(kUserFields));
}

}  // namespace sablewick::api
