// Blocking calls run away from the thread of the task that awaits them, and a context that shuts
// down while one runs waits for it and drops the ones queued behind it.
#include "runtime/blocking_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace {

namespace asio = boost::asio;
using vantorel::runtime::run_blocking;
using namespace std::chrono_literals;

TEST(BlockingWork, TheCallRunsOnAnotherThreadWhileTheContextGoesOn) {
  asio::io_context context(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread::id call_thread;
  std::optional<bool> result;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        // Run on the context's own thread, this would wait for the task below, which could
        // then never run: the call would time out and answer false.
        auto call = [&call_thread, released] {
          call_thread = std::this_thread::get_id();
          return released.wait_for(10s) == std::future_status::ready;
        };
        result = co_await run_blocking(std::move(call));
      },
      asio::detached);
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        release.set_value();
        co_return;
      },
      asio::detached);
  context.run();
  EXPECT_EQ(result, true);
  EXPECT_NE(call_thread, std::this_thread::get_id());
}

TEST(BlockingWork, ShutdownFinishesTheRunningCallAndDropsTheQueuedOnes) {
  std::atomic<bool> first_done{false};
  std::atomic<bool> second_ran{false};
  std::atomic<bool> resumed{false};
  std::promise<void> started;
  {
    asio::io_context context(1);
    auto first = [&] {
      started.set_value();
      std::this_thread::sleep_for(100ms);
      first_done = true;
      return 1;
    };
    auto second = [&] {
      second_ran = true;
      return 2;
    };
    const auto spawn = [&](auto call) {
      asio::co_spawn(
          context,
          [&resumed, call]() -> asio::awaitable<void> {
            co_await run_blocking(call);
            resumed = true;
          },
          asio::detached);
    };
    spawn(first);
    spawn(second);
    context.poll();  // starts both tasks: each hands its call over and waits
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  }  // the context goes while the first call runs
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(second_ran);
  EXPECT_FALSE(resumed);
}

}  // namespace
