#include "support/loopback_http.hpp"

// GCC 12 reports asio's coroutine frame allocator as a new/delete mismatch (a known false
// positive with coroutines).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

namespace vtr::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

ServedRouter::ServedRouter(std::shared_ptr<const vantorel::web::Router> router,
                           vantorel::web::ServerLimits limits, std::size_t workers)
    : workers_(workers), stop_timer_(main_, Clock::time_point::max()) {
  tcp::acceptor listener(main_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  port_ = listener.local_endpoint().port();
  auto run = [](ServedRouter* self, std::shared_ptr<const vantorel::web::Router> router,
                vantorel::web::ServerLimits limits, tcp::acceptor listener) -> asio::awaitable<void> {
    vantorel::web::HttpServer server(self->workers_, vantorel::web::serve_with(std::move(router)), limits);
    auto stop = [](asio::steady_timer& timer) -> asio::awaitable<void> {
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    };
    self->outcome_ = co_await server.serve(std::move(listener), stop(self->stop_timer_));
  };
  asio::co_spawn(main_, run(this, std::move(router), limits, std::move(listener)), asio::detached);
  thread_ = std::thread([this] { main_.run(); });
}

ServedRouter::~ServedRouter() {
  stop();
  if (thread_.joinable()) thread_.join();
  workers_.stop();
  workers_.shutdown();
}

void ServedRouter::stop() {
  // The expiry passes whether the wait has begun or not.
  asio::post(main_, [this] { stop_timer_.expires_at(Clock::time_point::min()); });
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

namespace {

void set_read_timeout(tcp::socket& socket, std::chrono::milliseconds timeout) {
  const auto ms = std::max<long long>(1, timeout.count());
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

RawClient::RawClient(unsigned short port, std::chrono::milliseconds read_timeout) : socket_(ioc_) {
  socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  socket_.set_option(tcp::no_delay(true));
  set_read_timeout(socket_, read_timeout);
}

void RawClient::send(std::string_view bytes) {
  asio::write(socket_, asio::buffer(bytes));
}

bool RawClient::try_send(std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
  return !ec;
}

std::optional<HttpAnswer> RawClient::read_response() {
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  boost::system::error_code ec;
  http::read(socket_, buffer_, parser, ec);
  if (ec) return std::nullopt;
  return parser.release();
}

std::optional<std::string> RawClient::read_raw() {
  if (buffer_.size() > 0) {
    std::string out(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.consume(buffer_.size());
    return out;
  }
  char data[4096];
  boost::system::error_code ec;
  const std::size_t n = socket_.read_some(asio::buffer(data), ec);
  if (ec) return std::nullopt;
  return std::string(data, n);
}

std::optional<std::string> RawClient::read_until(std::string_view needle) {
  std::string seen;
  while (seen.find(needle) == std::string::npos) {
    auto more = read_raw();
    if (!more) return std::nullopt;
    seen += *more;
  }
  return seen;
}

bool RawClient::closed_within(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  buffer_.clear();
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    set_read_timeout(socket_, left);
    char data[4096];
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(data), ec);
    if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
    if (ec) return false;  // the time-out
  }
}

void RawClient::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

bool connection_refused(unsigned short port) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  return ec == asio::error::connection_refused;
}

}  // namespace vtr::test
