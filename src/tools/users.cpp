/*
 * Three coroutine tools, each forwarding its arguments to the matching sablewick API fetch on the
 * context's client and handing the awaited result to answer, which builds the tool's outcome.
 */
#include "tools/users.hpp"

#include "sablewick/api.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

awaitable<ToolOutcome> list_users(ToolContext ctx, ListUsersArgs args) {
  co_return answer(co_await api::fetch_users(*ctx.client, std::move(args.query), args.top));
}

awaitable<ToolOutcome> get_current_user(ToolContext ctx) {
  co_return answer(co_await api::fetch_current_user(*ctx.client));
}

awaitable<ToolOutcome> get_user(ToolContext ctx, GetUserArgs args) {
  co_return answer(co_await api::fetch_user(*ctx.client, std::move(args.login)));
}

}  // namespace vantorel::tools
