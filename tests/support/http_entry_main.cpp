// The http transport started the way the program starts it (the run time, the environment reader,
// the interrupt signal, the final report and exit code), for the tests of its start-up and
// shutdown until the program's own start-up reaches run_http.
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <optional>
#include <thread>

#include "sablewick/log.hpp"
#include "server/env.hpp"
#include "server/shutdown_signal.hpp"
#include "server/worker_pool.hpp"
#include "web/http_service.hpp"

namespace asio = boost::asio;
using Outcome = sablewick::Expected<void, sablewick::Error>;

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  asio::io_context main_context(1);
  vantorel::server::WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()));
  std::optional<Outcome> outcome;
  auto run = [](vantorel::server::WorkerPool& pool) -> asio::awaitable<Outcome> {
    sablewick::log::install_from_env();
    co_return co_await vantorel::web::run_http(
        {pool, &vantorel::server::shutdown_signal, &vantorel::server::env_text});
  };
  asio::co_spawn(main_context, run(pool), [&](std::exception_ptr error, Outcome result) {
    if (error) std::rethrow_exception(error);
    outcome = std::move(result);
  });
  main_context.run();
  pool.stop();
  pool.shutdown();
  if (!outcome || *outcome) return 0;
  const std::string report = outcome->error().report();
  if (::write(STDERR_FILENO, report.data(), report.size()) < 0) return 1;
  return 1;
}
