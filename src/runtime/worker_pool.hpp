// The run time's worker threads.
//
// Each worker is an io_context of its own, run by one thread: a task, the sockets it waits on and
// the timers it sleeps on all belong to one thread, so a request whose tracker answers wakes
// exactly the thread that waits for it, and no worker ever has to interrupt another one's poll.
// (One io_context shared by all workers hands every completion through a common queue and wakes
// idle workers to take it, which costs more than the work itself for short requests.)
//
// Tasks are placed by `place()`: on the lowest-numbered worker that has no task, else on the one
// with the fewest, so that a lone client's requests keep running on one warm thread and
// concurrent requests spread over the processors.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel::runtime {

class WorkerPool {
 public:
  // Where one task runs, and the claim that counts it against its worker until released.
  struct Placement {
    boost::asio::any_io_executor executor;
    std::shared_ptr<void> claim;
  };

  // Builds `workers` (at least one) io_contexts and starts their threads. Only the first thread
  // is started here; each worker starts the next one before it begins to run, so the calling
  // thread goes on at once. A thread that cannot be started ends the process with
  // "Failed building the Runtime" and the cause.
  explicit WorkerPool(std::size_t workers);
  // Stops and tears down (see stop() and shutdown()).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t size() const { return workers_.size(); }
  boost::asio::any_io_executor executor(std::size_t worker) const;

  // The worker for a new task (see above).
  Placement place();

  // Ends every worker's run and joins the threads; work that is still pending stays pending.
  void stop();
  // Destroys the pending work of every worker while all of them still exist: a suspended task
  // may hold objects whose sockets or timers belong to another worker. After stop().
  void shutdown();

 private:
  struct Worker;
  void start_thread(std::size_t worker);

  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex threads_mutex_;
  bool stopping_ = false;  // under threads_mutex_: no thread is started any more
};

}  // namespace vantorel::runtime
