/*
 * Each article tool hands its parsed arguments to one tracker operation and turns the result into
 * a tool outcome. Results that carry data go through answer. Deletion goes through acknowledge,
 * which is given a small object naming the removed article.
 */
#include "tools/articles.hpp"

#include <boost/json/object.hpp>

#include "sablewick/api.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

// The argument checks of creation and update live in the tracker operations, so their messages
// come back as ApiErrors (-32603) like every other tracker failure.

awaitable<ToolOutcome> list_articles(ToolContext ctx, ListArticlesArgs args) {
  // Absent filters are passed on as empty optionals. top is copied, and the strings are moved
  // because args is not used again.
  co_return answer(co_await api::fetch_articles(*ctx.client, std::move(args.project_short_name),
                                                std::move(args.query), args.top));
}

awaitable<ToolOutcome> get_article(ToolContext ctx, ArticleIdArgs args) {
  co_return answer(co_await api::fetch_article(*ctx.client, std::move(args.id)));
}

// content and parent_id may be absent and are forwarded as empty optionals.
awaitable<ToolOutcome> create_article(ToolContext ctx, CreateArticleArgs args) {
  co_return answer(co_await api::post_article(*ctx.client, std::move(args.project_short_name),
                                              std::move(args.summary), std::move(args.content),
                                              std::move(args.parent_id)));
}

awaitable<ToolOutcome> update_article(ToolContext ctx, UpdateArticleArgs args) {
  co_return answer(co_await api::patch_article(*ctx.client, std::move(args.id), std::move(args.summary),
                                               std::move(args.content)));
}

awaitable<ToolOutcome> delete_article(ToolContext ctx, ArticleIdArgs args) {
  // The id is copied, not moved, because the acknowledgement below names it again.
  auto removed = co_await api::remove_article(*ctx.client, args.id);
  co_return acknowledge(std::move(removed),
                        boost::json::object{{"ok", true}, {"deleted_article_id", args.id}});
}

}  // namespace vantorel::tools
