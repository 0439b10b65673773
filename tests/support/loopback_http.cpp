#include "support/loopback_http.hpp"

#include <poll.h>

#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

namespace vtr::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The socket's reads, each waiting at most `timeout` for data. (A receive time-out set on the
// socket would not do: asio's blocking read, told "try again" by it, waits on in poll() without
// one, so a silent server would hold the test forever instead of failing it.)
struct TimedReads {
  tcp::socket& socket;
  std::chrono::milliseconds timeout;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    pollfd ready{socket.native_handle(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(std::max<long long>(1, timeout.count()))) == 0) {
      ec = asio::error::timed_out;
      return 0;
    }
    return socket.read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

}  // namespace

RawClient::RawClient(unsigned short port, std::chrono::milliseconds read_timeout)
    : socket_(ioc_), read_timeout_(read_timeout) {
  socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  socket_.set_option(tcp::no_delay(true));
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
  TimedReads reads{socket_, read_timeout_};
  http::read(reads, buffer_, parser, ec);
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
  const std::size_t n = TimedReads{socket_, read_timeout_}.read_some(asio::buffer(data), ec);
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
    char data[4096];
    boost::system::error_code ec;
    TimedReads{socket_, left}.read_some(asio::buffer(data), ec);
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
