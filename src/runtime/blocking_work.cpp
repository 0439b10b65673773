#include "runtime/blocking_work.hpp"

namespace vantorel::runtime::detail {

BlockingWork::BlockingWork(boost::asio::execution_context& owner)
    : boost::asio::execution_context::service(owner) {}

void BlockingWork::shutdown() {
  // The running call finishes; the queued ones are destroyed with the thread pool.
  thread_.stop();
  thread_.join();
}

}  // namespace vantorel::runtime::detail
