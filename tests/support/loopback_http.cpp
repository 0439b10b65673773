#include "support/loopback_http.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

namespace vtr::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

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
