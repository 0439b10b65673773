/*
 * Serves one MCP client over standard input and output against one tracker. run_stdio reads the
 * base URL and token from the environment, builds the server and the line reader and writer, and
 * awaits serve. Once the handshake succeeds it waits until either the service ends or
 * shutdown_signal sees an interrupt, then stops the service. The reader and writer stay in the
 * caller's StdioResources for its shutdown.
 */
#include "main/stdio_run.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>

#include "main/env.hpp"
#include "main/events.hpp"
#include "server/client_source.hpp"
#include "server/mcp_server.hpp"

namespace vantorel {

namespace asio = boost::asio;
using sablewick::Error;
using sablewick::unexpected;

asio::awaitable<void> shutdown_signal() {
  asio::signal_set signals(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  signals.add(SIGINT, ec);
  if (ec) co_return;  // no listener: stop as if interrupted
  co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  // Leaving destroys the set, which gives the signal its default effect back.
}

asio::awaitable<sablewick::Expected<void, Error>> run_stdio(StdioResources& res) {
  // Each check returns at once with a wrapped error, so the token is never read when the base URL
  // is missing or invalid.
  auto base_url = env_required("YOUTRACK_BASE_URL");
  if (!base_url)
    co_return unexpected(Error::wrap("YOUTRACK_BASE_URL environment variable is required",
                                     std::move(base_url).error()));
  if (auto bad = absolute_url_error(*base_url))
    co_return unexpected(
        Error::wrap("YOUTRACK_BASE_URL is not a valid URL: " + *base_url, Error(std::move(*bad))));
  auto token = env_required("YOUTRACK_TOKEN");
  if (!token)
    co_return unexpected(
        Error::wrap("YOUTRACK_TOKEN environment variable is required", std::move(token).error()));

  // This is only a log note: a terminal on standard input does not stop the run.
  if (::isatty(STDIN_FILENO) == 1) log_stdin_is_terminal();
  log_starting_stdio(*base_url);

  auto client = server::make_tracker_client(*base_url, std::move(*token));
  auto mcp = std::make_shared<const server::McpServer>(server::SingleUser{std::move(client)},
                                                       res.make_router());

  res.writer = server::LineWriter::start(STDOUT_FILENO);
  res.reader = server::LineReader::start(STDIN_FILENO, res.writer->backlog());
  // Copies go to serve while res keeps its own, which the caller closes and drains after this run
  // returns.
  auto reader = res.reader;
  auto writer = res.writer;
  auto service =
      co_await server::serve(std::move(mcp), std::move(reader), std::move(writer), *res.pool);
  if (!service) {
    // A client that closes the stream before the handshake gets an extra log line; the error is
    // returned either way.
    if (service.error().kind == server::HandshakeError::Kind::ConnectionClosed)
      log_no_client_attached();
    co_return unexpected(std::move(service.error().error));
  }

  using namespace asio::experimental::awaitable_operators;
  // The operator races both waits and cancels the loser; index 0 of the result is the service
  // ending, index 1 the signal.
  const auto first = co_await ((*service)->wait() || shutdown_signal());
  (*service)->stop();
  if (first.index() == 1) log_shutdown_received();
  co_return sablewick::Expected<void, Error>();
}

}  // namespace vantorel
