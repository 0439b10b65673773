// 200 concurrent GETs on one TrackerClient against the fake tracker, which answers each after
// 100 ms. The client runs on an io_context driven by 2 worker threads; the server has its own
// thread, so the client's CPU time is the CPU time of those two workers.
//
// Prints the wall time for all 200 requests and the client's CPU time per request, for a first
// round (new connections) and for rounds that reuse the pooled connections. The one-time load of
// libcurl by the process's first request is timed before, on its own.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "sablewick/client.hpp"
#include "support/fake_server.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr int kRequests = 200;
constexpr int kWorkers = 2;
constexpr int kWarmRounds = 5;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Round {
  double wall_ms = 0;
  double cpu_us_per_request = 0;
  int ok = 0;
};

Round run_round(asio::io_context& ioc, const std::shared_ptr<sablewick::client::TrackerClient>& client,
                const std::string& url) {
  std::atomic<int> ok{0}, finished{0};
  std::chrono::steady_clock::time_point end;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
          auto r = co_await client->get_with_retry(url, "application/json");
          if (r) ++ok;
          if (++finished == kRequests) {
            end = std::chrono::steady_clock::now();
            ioc.stop();
          }
        },
        asio::detached);
  }
  std::vector<double> cpu(kWorkers, 0.0);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      const double before = thread_cpu_seconds();
      ioc.run();
      cpu[w] = thread_cpu_seconds() - before;
    });
  }
  for (auto& t : workers) t.join();
  ioc.restart();
  Round r;
  r.wall_ms = std::chrono::duration<double, std::milli>(end - start).count();
  double total = 0;
  for (double c : cpu) total += c;
  r.cpu_us_per_request = total * 1e6 / kRequests;
  r.ok = ok;
  return r;
}

}  // namespace

int main() {
  vtr::test::FakeServer server;
  vtr::test::Response slow = vtr::test::Response::json(200, R"({"id":"1-1","idReadable":"DEMO-1"})");
  slow.delay = 100ms;
  server.on("GET", "/api/issues/DEMO-1", slow);

  asio::io_context ioc(kWorkers);
  const std::string url = server.url() + "/api/issues/DEMO-1";

  std::printf("%d concurrent GETs, server answers after 100 ms, %d client worker threads\n",
              kRequests, kWorkers);
  // The process's first request loads libcurl. That happens once per process, so it is timed
  // apart, on a client of its own: the measured client still opens every connection itself.
  {
    const auto start = std::chrono::steady_clock::now();
    auto first = sablewick::client::TrackerClient::create(server.url(), "token");
    bool ok = false;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
          ok = static_cast<bool>(co_await first->get_with_retry(url, "application/json"));
          ioc.stop();  // the client's idle connections would keep run() going
        },
        asio::detached);
    ioc.run();
    ioc.restart();
    std::printf("the process's first request (loads libcurl): %.1f ms, %s\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count(),
                ok ? "ok" : "failed");
  }
  const std::size_t earlier_connections = server.connection_count();
  auto client = sablewick::client::TrackerClient::create(server.url(), "token");
  const Round cold = run_round(ioc, client, url);
  std::printf("first round (new connections): wall %.1f ms, client CPU %.1f us/request, %d ok, "
              "%zu connections\n",
              cold.wall_ms, cold.cpu_us_per_request, cold.ok,
              server.connection_count() - earlier_connections);
  std::vector<Round> warm;
  for (int i = 0; i < kWarmRounds; ++i) warm.push_back(run_round(ioc, client, url));
  std::sort(warm.begin(), warm.end(), [](const Round& a, const Round& b) { return a.wall_ms < b.wall_ms; });
  const Round& median = warm[warm.size() / 2];
  std::printf("reused connections (median of %d): wall %.1f ms, client CPU %.1f us/request, %d ok, "
              "%zu connections in total\n",
              kWarmRounds, median.wall_ms, median.cpu_us_per_request, median.ok,
              server.connection_count() - earlier_connections);
  return 0;
}
