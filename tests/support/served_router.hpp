// The HTTP server under test on loopback, serving a router on worker threads of its own.
//
//   ServedRouter served(router, limits);           // serves on 127.0.0.1:<served.port()>
//   RawClient c(served.port());                    // support/loopback_http.hpp
//   served.stop();                                  // graceful shutdown; serve()'s outcome:
//   served.outcome();
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>

#include "runtime/async_event.hpp"
#include "runtime/worker_pool.hpp"
#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"
#include "web/http/http_server.hpp"
#include "web/http/router.hpp"

namespace vtr::test {

class ServedRouter {
 public:
  explicit ServedRouter(std::shared_ptr<const vantorel::web::Router> router,
                        vantorel::web::ServerLimits limits = {}, std::size_t workers = 2);
  ~ServedRouter();
  ServedRouter(const ServedRouter&) = delete;
  ServedRouter& operator=(const ServedRouter&) = delete;

  unsigned short port() const { return port_; }
  // Starts the graceful shutdown (as the interrupt signal would).
  void stop();
  // Waits until serve() has returned; false when it has not within `timeout`.
  bool wait_ended(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // serve()'s result, once it has returned.
  const sablewick::Expected<void, sablewick::Error>& outcome() const { return *outcome_; }

 private:
  vantorel::runtime::WorkerPool workers_;
  boost::asio::io_context main_{1};
  vantorel::runtime::AsyncEvent stopped_;
  unsigned short port_ = 0;
  std::optional<sablewick::Expected<void, sablewick::Error>> outcome_;
  std::thread thread_;
};

}  // namespace vtr::test
