// A one-time event of one executor: set() wakes every waiter, and later waiters return at once.
// Not thread-safe: set() and wait() run on the event's executor (another thread posts set()
// there). Waiting costs a timer that never fires, so it keeps no thread and no poll busy.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantorel::runtime {

class AsyncEvent {
 public:
  explicit AsyncEvent(const boost::asio::any_io_executor& executor)
      : timer_(executor, boost::asio::steady_timer::time_point::max()) {}

  boost::asio::any_io_executor executor() { return timer_.get_executor(); }
  bool is_set() const { return set_; }
  void set() {
    if (set_) return;
    set_ = true;
    timer_.cancel();
  }
  boost::asio::awaitable<void> wait() {
    if (set_) co_return;
    co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }

 private:
  boost::asio::steady_timer timer_;
  bool set_ = false;
};

}  // namespace vantorel::runtime
