#include "runtime/worker_pool.hpp"

#include <exception>
#include <limits>
#include <string>
#include <system_error>

#include "runtime/fault_policy.hpp"

namespace vantorel::runtime {

namespace asio = boost::asio;

namespace {

// shutdown() of an io_context is protected; it is safe to repeat (the destructor calls it too).
class WorkerContext : public asio::io_context {
 public:
  // One thread runs it: posts from that thread stay in its own queue.
  WorkerContext() : asio::io_context(1) {}
  void shut_down() { shutdown(); }
};

}  // namespace

struct WorkerPool::Worker {
  WorkerContext context;
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::atomic<int> tasks{0};
  std::thread thread;  // under threads_mutex_ until stop()
};

WorkerPool::WorkerPool(std::size_t workers) {
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Worker>());
  start_thread(0);
}

WorkerPool::~WorkerPool() {
  stop();
  shutdown();
}

void WorkerPool::start_thread(std::size_t worker) {
  const std::lock_guard lock(threads_mutex_);
  if (stopping_) return;
  try {
    workers_[worker]->thread = std::thread([this, worker] {
      if (worker + 1 < workers_.size()) start_thread(worker + 1);
      workers_[worker]->context.run();
    });
  } catch (const std::system_error& e) {
    broken_invariant(std::string("Failed building the Runtime: ") + e.what());
  }
}

asio::any_io_executor WorkerPool::executor(std::size_t worker) const {
  return workers_.at(worker)->context.get_executor();
}

WorkerPool::Placement WorkerPool::place() {
  Worker* chosen = nullptr;
  std::size_t index = 0;
  int fewest = std::numeric_limits<int>::max();
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    const int tasks = workers_[i]->tasks.load(std::memory_order_relaxed);
    if (tasks < fewest) {
      fewest = tasks;
      chosen = workers_[i].get();
      index = i;
      if (tasks == 0) break;
    }
  }
  chosen->tasks.fetch_add(1, std::memory_order_relaxed);
  // The claim holds no object; its deleter runs when the last copy goes.
  std::shared_ptr<void> claim(nullptr, [chosen](void*) {
    chosen->tasks.fetch_sub(1, std::memory_order_relaxed);
  });
  return Placement{executor(index), std::move(claim)};
}

void WorkerPool::stop() {
  // Once stopping_ is set no thread is started any more, and every started one is stored.
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(threads_mutex_);
    stopping_ = true;
    for (auto& w : workers_) threads.push_back(std::move(w->thread));
  }
  for (auto& w : workers_) {
    w->work.reset();
    w->context.stop();
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

void WorkerPool::shutdown() {
  for (auto& w : workers_) w->context.shut_down();
}

}  // namespace vantorel::runtime
