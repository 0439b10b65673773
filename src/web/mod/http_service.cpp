#include "web/mod/http_service.hpp"

#include <sys/resource.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "db/store.hpp"
#include "runtime/async_event.hpp"
#include "sablewick/log.hpp"
#include "web/admin/first_allowlist_entry.hpp"
#include "web/http/http_listener.hpp"
#include "web/mod/app_state.hpp"
#include "web/mod/service_routes.hpp"
#include "web/oauth_hub/hub_oauth_client.hpp"

namespace vantorel::web {

namespace asio = boost::asio;
namespace log = sablewick::log;
using sablewick::Error;
using sablewick::Expected;
using sablewick::unexpected;

namespace {

// Waits for the shutdown signal (or the cancellation of the wait) and sets `stopped`.
asio::awaitable<void> listen_for_shutdown(std::function<asio::awaitable<void>()> shutdown_signal,
                                          std::shared_ptr<runtime::AsyncEvent> stopped) {
  co_await shutdown_signal();
  stopped->set();
}

// Every connection takes a descriptor, and the common soft limit of 1024 is far below what the hard
// limit allows: the service takes what it may, and the server keeps its connections below that
// (ServerLimits::max_connections). The stdio transport serves one client and keeps the limit it
// was given.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);  // refused (a hard limit above the system's): kept as it was
}

}  // namespace

asio::awaitable<Expected<void, Error>> run_http(HttpRunTime run_time) {
  auto config = read_service_config(run_time.env);
  if (!config) co_return unexpected(std::move(config).error());

  // Cannot fail: libcurl is loaded by the first request, which reports what it cannot do.
  auto hub_http = sablewick::client::HttpClient::create(hub_http_options());

  // Blocking, on this thread: nothing is served yet.
  auto pool = db::open_pool(config->database_url);
  if (!pool) co_return unexpected(std::move(pool).error());
  // Only allowlisted users sign in, and only a signed-in administrator adds entries: a new
  // database gets the configured administrator as its first entry.
  std::optional<std::string> admin_login = config->admin_hub_login;
  auto seeded = co_await add_first_allowlist_entry(**pool, std::move(admin_login));
  if (!seeded)
    co_return unexpected(Error::wrap("adding the first allowlist entry", std::move(seeded).error()));

  auto state = std::make_shared<AppState>();
  state->hub = HubConfig{config->hub_issuer, config->hub_client_id,     config->hub_public_base_url,
                         config->hub_scopes, config->hub_client_secret, config->admin_hub_login,
                         std::move(hub_http)};
  state->bind_addr = config->bind_addr;
  state->database_url = config->database_url;
  state->youtrack_base_url = config->youtrack_base_url;
  state->public_base_url = config->public_base_url;
  state->pool = std::move(*pool);
  state->master_key = config->master_key;
  state->session_key = config->session_key;
  auto router = build_router(state, run_time.mcp);

  auto listener = co_await bind_http_listener(state->bind_addr);
  if (!listener) co_return unexpected(std::move(listener).error());

  // The interrupt signal is listened for before the INFO line tells anyone that the service is
  // up: a supervisor that stops it at once still gets the graceful shutdown.
  const auto executor = co_await asio::this_coro::executor;
  auto stopped = std::make_shared<runtime::AsyncEvent>(executor);
  asio::cancellation_signal stop_listening;
  asio::co_spawn(executor, listen_for_shutdown(run_time.shutdown_signal, stopped),
                 asio::bind_cancellation_slot(stop_listening.slot(), asio::detached));
  co_await asio::post(executor, asio::use_awaitable);  // it has begun listening

  raise_descriptor_limit();
  log::emit(log::Level::Info, "vantorel::web", "serving vantorel over HTTP",
            {{"bind_addr", state->bind_addr}, {"public", state->public_base_url}});
  HttpServer server(run_time.workers, serve_with(std::move(router)), run_time.limits);
  auto stop = stopped->wait();
  auto served = co_await server.serve(std::move(*listener), std::move(stop));
  stop_listening.emit(asio::cancellation_type::all);
  co_return served;
}

}  // namespace vantorel::web
