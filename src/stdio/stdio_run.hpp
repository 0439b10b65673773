// The stdio run: one user, one tracker client, MCP over the standard streams until the client
// closes standard input or the interrupt signal arrives.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "runtime/worker_pool.hpp"
#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"
#include "server/tool_router.hpp"
#include "stdio/stdio_transport.hpp"

namespace vantorel::stdio {

// What the stdio run borrows from the process and leaves behind for its shutdown.
struct StdioResources {
  runtime::WorkerPool* pool = nullptr;              // the worker threads: request tasks run there
  server::ToolRouterFactory make_router = nullptr;  // the routes of the process
  std::shared_ptr<LineReader> reader;               // set by the run; closed at shutdown
  std::shared_ptr<LineWriter> writer;               // set by the run; drained at shutdown
};

// Runs on the process's main thread (inside async_main).
boost::asio::awaitable<sablewick::Expected<void, sablewick::Error>> run_stdio(StdioResources& res);

}  // namespace vantorel::stdio
