// Blocking calls (reading and writing local files) kept off the worker threads.
//
// A worker runs the tasks of many requests, the stdio serving loop among them on the first one:
// a call that waits on the disk holds all of them up for as long as it takes. `run_blocking`
// hands such a call to a thread set apart for it and resumes the awaiting task, on its own
// executor, with what the call returned; the worker goes on meanwhile.
//
// Each execution context (each worker) gets one such thread, started on first use. It is joined
// when the context shuts down, after its worker thread has stopped: a call still running is
// finished first (the calls made here are bounded: no call may wait on anything without end), so
// that its completion still finds the context to be queued on, and is dropped with the rest of
// the context's pending work. Calls queued behind it are dropped unrun.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace vantorel::runtime {

namespace detail {

class BlockingWork final : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingWork;
  static inline boost::asio::execution_context::id id;

  explicit BlockingWork(boost::asio::execution_context& owner);

  boost::asio::thread_pool::executor_type executor() { return thread_.get_executor(); }

 private:
  void shutdown() override;

  boost::asio::thread_pool thread_{1};
};

}  // namespace detail

// Runs `work()` on the blocking-work thread of the awaiting task's execution context and
// completes with its result. `work` must own what it uses: the task may be abandoned meanwhile.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Work work) {
  namespace asio = boost::asio;
  using Result = std::invoke_result_t<Work&>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      [](auto handler, Work work) {
        // The guard keeps the task's context from running out of work while the call runs.
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        auto& context = asio::query(guard.get_executor(), asio::execution::context);
        auto thread = asio::use_service<detail::BlockingWork>(context).executor();
        asio::post(thread, [work = std::move(work), handler = std::move(handler),
                            guard = std::move(guard)]() mutable {
          Result result = work();
          auto executor = guard.get_executor();
          asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(work));
}

}  // namespace vantorel::runtime
