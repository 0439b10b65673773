// Knowledge-base article tools: list, read, create, update and delete articles.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/args.hpp"
#include "server/request_context.hpp"
#include "server/tool_router.hpp"

namespace vantorel::tools {

using server::McpServer;
using server::RequestContext;
using server::ToolOutcome;

boost::asio::awaitable<ToolOutcome> list_articles(const McpServer& server, RequestContext ctx,
                                                  server::ListArticlesArgs args);
boost::asio::awaitable<ToolOutcome> get_article(const McpServer& server, RequestContext ctx,
                                                server::ArticleIdArgs args);
boost::asio::awaitable<ToolOutcome> create_article(const McpServer& server, RequestContext ctx,
                                                   server::CreateArticleArgs args);
boost::asio::awaitable<ToolOutcome> update_article(const McpServer& server, RequestContext ctx,
                                                   server::UpdateArticleArgs args);
boost::asio::awaitable<ToolOutcome> delete_article(const McpServer& server, RequestContext ctx,
                                                   server::ArticleIdArgs args);

}  // namespace vantorel::tools
