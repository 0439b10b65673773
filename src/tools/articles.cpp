#include "tools/articles.hpp"

#include <boost/json/object.hpp>

#include "sablewick/api.hpp"
#include "server/client_source.hpp"
#include "tools/outcome.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

// The argument checks of creation and update live in the tracker operations, so their messages
// come back as ApiErrors (-32603) like every other tracker failure.

awaitable<ToolOutcome> list_articles(const McpServer& server, RequestContext ctx,
                                     server::ListArticlesArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  co_return answer(co_await api::fetch_articles(**client, std::move(args.project_short_name),
                                                std::move(args.query), args.top));
}

awaitable<ToolOutcome> get_article(const McpServer& server, RequestContext ctx, server::ArticleIdArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  co_return answer(co_await api::fetch_article(**client, std::move(args.id)));
}

awaitable<ToolOutcome> create_article(const McpServer& server, RequestContext ctx,
                                      server::CreateArticleArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  co_return answer(co_await api::post_article(**client, std::move(args.project_short_name),
                                              std::move(args.summary), std::move(args.content),
                                              std::move(args.parent_id)));
}

awaitable<ToolOutcome> update_article(const McpServer& server, RequestContext ctx,
                                      server::UpdateArticleArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  co_return answer(co_await api::patch_article(**client, std::move(args.id), std::move(args.summary),
                                               std::move(args.content)));
}

awaitable<ToolOutcome> delete_article(const McpServer& server, RequestContext ctx,
                                      server::ArticleIdArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  auto removed = co_await api::remove_article(**client, args.id);
  co_return acknowledge(std::move(removed),
                        boost::json::object{{"ok", true}, {"deleted_article_id", args.id}});
}

}  // namespace vantorel::tools
