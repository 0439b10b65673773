// The connection pool of one engine, seen from the sockets the process holds.
#include "curl_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>

#include "curl_api.hpp"
#include "support/async_run.hpp"
#include "support/fake_server.hpp"
#include "support/tcp_connections.hpp"

namespace {

namespace asio = boost::asio;
using sablewick::client::detail::CurlEngine;
using sablewick::client::detail::HttpRequest;
using vtr::test::established_connections_to;
using vtr::test::FakeServer;
using vtr::test::Response;
using namespace std::chrono_literals;

// A burst leaves at most the pool's limit of connections open, and those are closed once the
// engine has had no transfer for its idle time, although nothing drives curl then. The next
// transfer connects anew.
TEST(CurlEngine, IdleConnectionsAreClosedWithoutTraffic) {
  ASSERT_NE(sablewick::client::detail::curl_api(), nullptr);
  constexpr std::size_t kBurst = 8;
  constexpr long kPooled = 3;
  vtr::test::AsyncRunner runner;
  FakeServer srv;
  Response slow = Response::text(200, "ok");
  slow.delay = 200ms;  // the burst's transfers overlap, so each one opens a connection
  srv.on("GET", "/x", slow);
  auto engine = CurlEngine::create(runner.executor(), 500ms);
  engine->limit_pooled_connections(kPooled);
  const auto get = [&]() -> asio::awaitable<unsigned> {
    HttpRequest request;
    request.url = srv.url() + "/x";
    auto out = co_await CurlEngine::perform(engine, std::move(request));
    co_return out.status;
  };

  std::atomic<std::size_t> ok{0}, done{0};
  std::size_t after_burst = 0, after_idle = 0;
  runner.run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < kBurst; ++i) {
      asio::co_spawn(ex, get(), [&](std::exception_ptr e, unsigned status) {
        if (!e && status == 200) ++ok;
        ++done;
      });
    }
    while (done < kBurst) {
      asio::steady_timer tick(ex, 10ms);
      co_await tick.async_wait(asio::use_awaitable);
    }
    after_burst = established_connections_to(srv.port());
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while ((after_idle = established_connections_to(srv.port())) > 0 &&
           std::chrono::steady_clock::now() < give_up) {
      asio::steady_timer tick(ex, 50ms);
      co_await tick.async_wait(asio::use_awaitable);
    }
    if (co_await get() == 200) ++ok;
  }());
  EXPECT_EQ(ok.load(), kBurst + 1);
  EXPECT_EQ(after_burst, static_cast<std::size_t>(kPooled));
  EXPECT_EQ(after_idle, 0u);
  EXPECT_EQ(srv.connection_count(), kBurst + 1);
}

}  // namespace
