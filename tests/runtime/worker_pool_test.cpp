// The run time's workers: where tasks are placed, that every worker runs on a thread of its own,
// and that tearing the pool down is safe while work of one worker holds objects of another.
#include "runtime/worker_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using vantorel::runtime::WorkerPool;
using namespace std::chrono_literals;

std::size_t worker_of(const WorkerPool& pool, const WorkerPool::Placement& p) {
  for (std::size_t i = 0; i < pool.size(); ++i)
    if (p.executor == pool.executor(i)) return i;
  return pool.size();
}

TEST(WorkerPool, PlacesTasksOnTheLowestIdleWorkerElseTheLeastBusy) {
  WorkerPool pool(3);
  auto a = pool.place();
  auto b = pool.place();
  auto c = pool.place();
  EXPECT_EQ(worker_of(pool, a), 0u);
  EXPECT_EQ(worker_of(pool, b), 1u);
  EXPECT_EQ(worker_of(pool, c), 2u);
  auto d = pool.place();  // all busy alike: the first of them
  EXPECT_EQ(worker_of(pool, d), 0u);
  b.claim.reset();  // worker 1 is idle again
  auto e = pool.place();
  EXPECT_EQ(worker_of(pool, e), 1u);
  a.claim.reset();
  d.claim.reset();
  auto copy = e.claim;  // a copied claim counts once, until its last copy goes
  e.claim.reset();
  EXPECT_EQ(worker_of(pool, pool.place()), 0u);
  auto f = pool.place();
  EXPECT_EQ(worker_of(pool, f), 0u);  // worker 1 still has `copy`, worker 2 has `c`
}

TEST(WorkerPool, EveryWorkerRunsOnAThreadOfItsOwn) {
  WorkerPool pool(4);
  std::vector<std::future<std::thread::id>> ran;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    auto done = std::make_shared<std::promise<std::thread::id>>();
    ran.push_back(done->get_future());
    asio::post(pool.executor(i), [done] { done->set_value(std::this_thread::get_id()); });
  }
  std::set<std::thread::id> threads;
  for (auto& f : ran) {
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    threads.insert(f.get());
  }
  EXPECT_EQ(threads.size(), pool.size());
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// A pending wait on each worker keeps the other worker's timer alive: whichever worker goes
// first, the other's timer is destroyed while both io_contexts still exist.
TEST(WorkerPool, TearsDownWithWorkOfOneWorkerHoldingObjectsOfAnother) {
  for (int round = 0; round < 5; ++round) {
    WorkerPool pool(2);
    auto t0 = std::make_shared<asio::steady_timer>(pool.executor(0), 1h);
    auto t1 = std::make_shared<asio::steady_timer>(pool.executor(1), 1h);
    std::promise<void> armed0, armed1;
    asio::post(pool.executor(0), [&armed0, t0, t1]() mutable {
      t0->async_wait([keep = t1](boost::system::error_code) {});
      armed0.set_value();
    });
    asio::post(pool.executor(1), [&armed1, t0, t1]() mutable {
      t1->async_wait([keep = t0](boost::system::error_code) {});
      armed1.set_value();
    });
    armed0.get_future().wait();
    armed1.get_future().wait();
    t0.reset();
    t1.reset();
  }
}

// Destroyed while its threads are still being started: nothing hangs, nothing is left running.
TEST(WorkerPool, StopsWhileItsThreadsAreStillStarting) {
  for (int round = 0; round < 20; ++round) {
    WorkerPool pool(8);
  }
}

}  // namespace
