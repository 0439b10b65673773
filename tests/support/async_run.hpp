// AsyncRunner: runs a coroutine to its end on an io_context driven by two threads, the way the
// program runs tool calls, and hands back its result (rethrowing its exception).
//
// Declare the runner before any object that keeps sockets on its io_context (a TrackerClient
// called from it), so that those are destroyed first.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace vtr::test {

class AsyncRunner {
 public:
  explicit AsyncRunner(int threads = 2) : threads_(threads) {}

  boost::asio::any_io_executor executor() { return ioc_.get_executor(); }
  boost::asio::io_context& context() { return ioc_; }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
      boost::asio::co_spawn(ioc_, std::move(op), [&](std::exception_ptr e) {
        error = e;
        ioc_.stop();
      });
      drive();
      if (error) std::rethrow_exception(error);
    } else {
      std::optional<T> result;
      boost::asio::co_spawn(ioc_, store(std::move(op), result), [&](std::exception_ptr e) {
        error = e;
        ioc_.stop();
      });
      drive();
      if (error) std::rethrow_exception(error);
      return std::move(*result);
    }
  }

 private:
  template <class T>
  static boost::asio::awaitable<void> store(boost::asio::awaitable<T> op, std::optional<T>& out) {
    out.emplace(co_await std::move(op));
  }

  void drive() {
    std::vector<std::thread> extra;
    for (int i = 1; i < threads_; ++i) extra.emplace_back([this] { ioc_.run(); });
    ioc_.run();
    for (auto& t : extra) t.join();
    ioc_.restart();
  }

  boost::asio::io_context ioc_;
  int threads_;
};

}  // namespace vtr::test
