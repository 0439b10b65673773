// Keeping a streamed answer alive while its work runs: proxies and clients close a connection on
// which nothing arrives for a while, so a streamed answer that waits on long work writes a small
// piece (for server-sent events, a comment line) at a fixed interval until the work ends.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "web/http/http_handler.hpp"

namespace vantorel::web {

namespace detail {

// Writes `piece` after every `interval` until a write fails (the client has gone).
inline boost::asio::awaitable<void> write_every(BodyWriter& out, std::chrono::steady_clock::duration interval,
                                                std::string_view piece) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (true) {
    timer.expires_after(interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
    if (!co_await out.write(piece)) co_return;
  }
}

}  // namespace detail

// Runs `work` to its end while writing `piece` to `out` every `interval`, and gives its result.
// When the client goes away first, `work` is cancelled (through its cancellation slot) and the
// result is none. The pieces and whatever `work` writes itself never interleave mid-piece.
template <class T>
boost::asio::awaitable<std::optional<T>> keep_alive_while(BodyWriter& out, boost::asio::awaitable<T> work,
                                                          std::chrono::steady_clock::duration interval,
                                                          std::string_view piece) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto first =
      co_await (std::move(work) || detail::write_every(out, interval, piece) || out.until_client_gone());
  if (first.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

}  // namespace vantorel::web
