// Knowledge-base article tools: list, read, create, update and delete articles.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "sablewick/json_record.hpp"
#include "tools/common_args.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_outcome.hpp"

namespace vantorel::tools {

// Filters for list_articles. Every field is optional, so an empty arguments object is accepted.
struct ListArticlesArgs {
  std::optional<std::string> project_short_name;
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
};
// Field names match the member names. The kinds match the member types: two optional strings and
// an optional unsigned 32-bit count.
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

// Shared by get_article and delete_article. The one id may be the readable id or the database id,
// and it is passed on unchanged.
struct ArticleIdArgs {
  std::string id;
};
constexpr auto json_record(std::type_identity<ArticleIdArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ArticleIdArgs;
  return sablewick::json::record<T>(
      "ArticleIdArgs", field("id", &T::id, required_string,
                             "Article ID, either the readable ID (e.g. `PROJ-A-1`) or the database ID."));
}

// Project and summary are required. content and parent_id may be left out; parent_id is needed
// only when the article is to be nested under another.
struct CreateArticleArgs {
  std::string project_short_name;
  std::string summary;
  std::optional<std::string> content;
  std::optional<std::string> parent_id;
};
// Four fields in member order: two required strings, then two optional ones.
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
      field("parent_id", &T::parent_id, optional_string,
            "Optional parent article ID to nest this article under."));
}

// id picks the article, and summary and content are both optional. The checks on their values are
// made by the tracker operation, not by this record.
struct UpdateArticleArgs {
  std::string id;
  std::optional<std::string> summary;
  std::optional<std::string> content;
};
// Only id is required here, unlike CreateArticleArgs, where summary is required too.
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

// All five are coroutines yielding a ToolOutcome. Each takes the context and arguments by value,
// which keeps them alive across the suspension of its tracker call.
boost::asio::awaitable<ToolOutcome> list_articles(ToolContext ctx, ListArticlesArgs args);
boost::asio::awaitable<ToolOutcome> get_article(ToolContext ctx, ArticleIdArgs args);
boost::asio::awaitable<ToolOutcome> create_article(ToolContext ctx, CreateArticleArgs args);
boost::asio::awaitable<ToolOutcome> update_article(ToolContext ctx, UpdateArticleArgs args);
boost::asio::awaitable<ToolOutcome> delete_article(ToolContext ctx, ArticleIdArgs args);

}  // namespace vantorel::tools
