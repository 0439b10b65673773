/*
 * Checks the environment, builds the single-user server, starts the standard-stream threads and
 * runs the handshake. It then serves until standard input ends or the interrupt arrives.
 */
#include "stdio/stdio_run.hpp"

#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "server/client_source.hpp"
#include "server/env.hpp"
#include "server/mcp_server.hpp"
#include "server/shutdown_signal.hpp"
#include "stdio/stdio_events.hpp"

namespace vantorel::stdio {

namespace asio = boost::asio;
using sablewick::Error;
using sablewick::unexpected;

asio::awaitable<sablewick::Expected<void, Error>> run_stdio(StdioResources& res) {
  // The base URL is checked for presence and form before the token is read, so a bad URL is
  // reported even when the token is also missing.
  auto base_url = server::env_required("YOUTRACK_BASE_URL");
  if (!base_url)
    co_return unexpected(
        Error::wrap("YOUTRACK_BASE_URL environment variable is required", std::move(base_url).error()));
  if (auto bad = server::absolute_url_error(*base_url))
    co_return unexpected(
        Error::wrap("YOUTRACK_BASE_URL is not a valid URL: " + *base_url, Error(std::move(*bad))));
  auto token = server::env_required("YOUTRACK_TOKEN");
  if (!token)
    co_return unexpected(
        Error::wrap("YOUTRACK_TOKEN environment variable is required", std::move(token).error()));

  // Only a warning: the run goes on with a terminal as input.
  if (::isatty(STDIN_FILENO) == 1) log_stdin_is_terminal();
  log_starting_stdio(*base_url);

  auto client = server::make_tracker_client(*base_url, std::move(*token));
  auto mcp =
      std::make_shared<const server::McpServer>(server::SingleUser{std::move(client)}, res.make_router());

  // The writer starts first because the reader is given its backlog.
  res.writer = LineWriter::start(STDOUT_FILENO);
  res.reader = LineReader::start(STDIN_FILENO, res.writer->backlog());
  auto reader = res.reader;
  auto writer = res.writer;
  auto service = co_await serve(std::move(mcp), std::move(reader), std::move(writer), *res.pool);
  if (!service) {
    if (service.error().kind == HandshakeError::Kind::ConnectionClosed) log_no_client_attached();
    co_return unexpected(std::move(service.error().error));
  }

  using namespace asio::experimental::awaitable_operators;
  // The operator cancels whichever side has not finished; index 1 means the signal came first.
  const auto first = co_await ((*service)->wait() || server::shutdown_signal());
  (*service)->stop();
  if (first.index() == 1) log_shutdown_received();
  co_return sablewick::Expected<void, Error>();
}

}  // namespace vantorel::stdio
