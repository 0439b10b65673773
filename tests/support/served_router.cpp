/*
 * Runs an HttpServer coroutine on a one-thread io_context driven by its own thread, with a
 * separate WorkerPool handed to the server. An AsyncEvent on that io_context is the stop signal,
 * and serve()'s result lands in outcome_ when the coroutine ends.
 */
#include "support/served_router.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace vtr::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

ServedRouter::ServedRouter(std::shared_ptr<const vantorel::web::Router> router,
                           vantorel::web::ServerLimits limits, std::size_t workers)
    : workers_(workers), stopped_(main_.get_executor()) {
  // Binding port 0 lets the kernel choose; the port is read back before serving, so port() is
  // valid when the constructor returns.
  tcp::acceptor listener(main_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  port_ = listener.local_endpoint().port();
  auto run = [](ServedRouter* self, std::shared_ptr<const vantorel::web::Router> router,
                vantorel::web::ServerLimits limits, tcp::acceptor listener) -> asio::awaitable<void> {
    vantorel::web::HttpServer server(self->workers_, vantorel::web::serve_with(std::move(router)), limits);
    auto stop = self->stopped_.wait();
    self->outcome_ = co_await server.serve(std::move(listener), std::move(stop));
  };
  asio::co_spawn(main_, run(this, std::move(router), limits, std::move(listener)), asio::detached);
  thread_ = std::thread([this] { main_.run(); });
}

// run() returns once the serve coroutine ends, so the join waits for the graceful shutdown before
// the pool stops.
ServedRouter::~ServedRouter() {
  stop();
  if (thread_.joinable()) thread_.join();
  workers_.stop();
  workers_.shutdown();
}

void ServedRouter::stop() {
  asio::post(main_, [this] { stopped_.set(); });
}

bool ServedRouter::wait_ended(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (main_.stopped()) {
      if (thread_.joinable()) thread_.join();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace vtr::test
