// The http transport: the multi-user HTTP service, from its configuration to its shutdown.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "runtime/worker_pool.hpp"
#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"
#include "web/http/http_server.hpp"
#include "web/mcp/mcp_transport.hpp"
#include "web/mod/service_config.hpp"

namespace vantorel::web {

// What the service borrows from the process.
struct HttpRunTime {
  runtime::WorkerPool& workers;  // every connection and request runs there
  // Completes on the interrupt signal: the start of the graceful shutdown.
  std::function<boost::asio::awaitable<void>()> shutdown_signal;
  EnvLookup env;
  ServerLimits limits = {};
  McpServiceSettings mcp = {};  // the tool routes of the MCP sessions, among others
};

// Reads the configuration (service_config.hpp), builds the Hub HTTP client, opens the store and
// applies its migration, adds VTR_ADMIN_HUB_LOGIN to an empty allowlist
// (web/admin/first_allowlist_entry.hpp), builds the shared state and the routes, binds the
// listener, raises the soft descriptor limit to the hard one, logs
// "serving vantorel over HTTP" (target vantorel::web, fields bind_addr and public) and serves
// until the shutdown signal; then it stops accepting, lets the requests in flight finish, and
// returns once every connection has closed. Runs on the caller's executor (the acceptor's);
// no socket is bound before the configuration is complete, and nothing is written to the
// database before the store is opened. The first failure ends it with its error.
boost::asio::awaitable<sablewick::Expected<void, sablewick::Error>> run_http(HttpRunTime run_time);

}  // namespace vantorel::web
