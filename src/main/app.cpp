#include "main/app.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/transport.hpp"
#include "runtime/fault_policy.hpp"
#include "runtime/worker_pool.hpp"
#include "sablewick/log.hpp"
#include "server/env.hpp"
#include "server/shutdown_signal.hpp"
#include "stdio/stdio_run.hpp"
#include "web/mod/http_service.hpp"

namespace vantorel {

namespace asio = boost::asio;
using sablewick::Error;
using sablewick::unexpected;

namespace {

asio::awaitable<sablewick::Expected<void, Error>> async_main(std::vector<std::string> args,
                                                             stdio::StdioResources& stdio) {
  sablewick::log::install_from_env();
  auto transport = choose_transport(args);
  if (!transport) co_return unexpected(std::move(transport).error());
  if (*transport == Transport::Http) {
    // A named value, not a temporary of the co_await (GCC 12, see docs/architecture.md).
    web::HttpRunTime run_time{*stdio.pool, &server::shutdown_signal, &server::env_text};
    run_time.mcp.make_router = stdio.make_router;
    co_return co_await web::run_http(std::move(run_time));
  }
  co_return co_await stdio::run_stdio(stdio);
}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int run_process(int argc, char** argv, server::ToolRouterFactory make_router) {
  // A client that closes its end of standard output must not kill the process mid-write; the
  // write fails instead and the writer stops.
  std::signal(SIGPIPE, SIG_IGN);

  // The run time: worker threads for the tasks, one per logical processor (started in the
  // background, see WorkerPool), and the calling thread for async_main. The main context
  // outlives the pool: objects that tasks of the pool still hold when it is torn down may belong
  // to the main context.
  asio::io_context main_context(1);
  runtime::WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()));

  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  stdio::StdioResources stdio{&pool, make_router, nullptr, nullptr};
  std::optional<sablewick::Expected<void, Error>> outcome;
  asio::co_spawn(main_context, async_main(std::move(args), stdio),
                 [&outcome](std::exception_ptr error, sablewick::Expected<void, Error> result) {
                   if (error) runtime::process_fault("main task failed", error);
                   outcome = std::move(result);
                 });
  main_context.run();

  // Shut the run time down: tasks still running are dropped without sending anything. The
  // serving loop waits inside the reader, so closing the reader drops it before the workers'
  // own pending work goes.
  if (stdio.writer) stdio.writer->close();
  pool.stop();
  if (stdio.reader) stdio.reader->close();
  pool.shutdown();
  if (stdio.writer) stdio.writer->drain(2000);

  if (!outcome || *outcome) return 0;
  write_stderr(outcome->error().report());
  return 1;
}

}  // namespace vantorel
