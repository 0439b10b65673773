// The real program with a small tool table of its own, for the tests of the call path that need
// tools with known behaviour: one that answers its arguments, one that fails, one that waits.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>

#include "main/app.hpp"
#include "server/tool_router.hpp"

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using vantorel::server::CallContext;
using vantorel::server::McpError;
using vantorel::server::CallOutcome;

std::shared_ptr<const json::object> schema() {
  static const auto s = std::make_shared<const json::object>(json::object{{"type", "object"}});
  return s;
}

asio::awaitable<CallOutcome> call_echo(CallContext ctx) {
  co_return json::serialize(ctx.arguments ? *ctx.arguments : json::object());
}

asio::awaitable<CallOutcome> call_fail(CallContext) {
  co_return sablewick::unexpected(McpError::internal("the tracker said no"));
}

// Waits `ms` milliseconds, then answers "slept <ms>".
asio::awaitable<CallOutcome> call_sleep(CallContext ctx) {
  std::int64_t ms = 0;
  if (ctx.arguments)
    if (const json::value* v = ctx.arguments->if_contains("ms"); v && v->is_int64()) ms = v->as_int64();
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
  co_return "slept " + std::to_string(ms);
}

vantorel::server::ToolRouter toolbox_router() {
  vantorel::server::ToolRouter router;
  router.add({"sleep", "Waits, then answers.", schema()}, &call_sleep);
  router.add({"echo", "Answers its arguments.", schema()}, &call_echo);
  router.add({"fail", "Always fails.", schema()}, &call_fail);
  return router;
}

}  // namespace

int main(int argc, char** argv) { return vantorel::run_process(argc, argv, &toolbox_router); }
