#include "server/shutdown_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>

namespace vantorel::server {

namespace asio = boost::asio;

asio::awaitable<void> shutdown_signal() {
  asio::signal_set signals(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  signals.add(SIGINT, ec);
  if (ec) co_return;  // no listener: stop as if interrupted
  co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  // Leaving destroys the set, which gives the signal its default effect back.
}

}  // namespace vantorel::server
