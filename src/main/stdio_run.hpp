// The stdio run: one user, one tracker client, MCP over the standard streams until the client
// closes standard input or the interrupt signal arrives.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"
#include "server/stdio_transport.hpp"
#include "server/tool_router.hpp"
#include "server/worker_pool.hpp"

namespace vantorel {

// What the stdio run borrows from the process and leaves behind for its shutdown.
struct StdioResources {
  server::WorkerPool* pool = nullptr;  // the worker threads: request tasks run there
  server::ToolRouterFactory make_router = nullptr;  // the routes of the process
  std::shared_ptr<server::LineReader> reader;  // set by the run; closed at shutdown
  std::shared_ptr<server::LineWriter> writer;  // set by the run; drained at shutdown
};

// Runs on the process's main thread (inside async_main).
boost::asio::awaitable<sablewick::Expected<void, sablewick::Error>> run_stdio(StdioResources& res);

// Completes on the next interrupt signal (or at once when no listener can be installed). The
// signal is caught only while this wait is active; otherwise it keeps its default effect.
boost::asio::awaitable<void> shutdown_signal();

}  // namespace vantorel
