/*
 * Carries out the project tools. Each awaits a single tracker read on the context's client, then
 * answer turns its value into pretty JSON or its error into the MCP error.
 */
#include "tools/projects.hpp"

#include "sablewick/api.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

awaitable<ToolOutcome> list_projects(ToolContext ctx) {
  co_return answer(co_await api::fetch_projects(*ctx.client));
}

awaitable<ToolOutcome> get_project(ToolContext ctx, ProjectRefArgs args) {
  // The short name is moved into the call because nothing after it needs it.
  co_return answer(co_await api::find_project(*ctx.client, std::move(args.short_name)));
}

awaitable<ToolOutcome> list_project_states(ToolContext ctx, ProjectRefArgs args) {
  co_return answer(co_await api::fetch_project_states(*ctx.client, std::move(args.short_name)));
}

awaitable<ToolOutcome> list_project_vcs_processors(ToolContext ctx, ProjectRefArgs args) {
  co_return answer(co_await api::fetch_vcs_processors(*ctx.client, std::move(args.short_name)));
}

}  // namespace vantorel::tools
