/*
 * Blocking loopback client for driving an HTTP server byte by byte in tests. Every wait for
 * incoming bytes goes through wait_readable, a poll bounded by the client's read time-out.
 * read_response wraps the socket in TimedReads, so Beast's synchronous http::read gets that
 * time-out on each read. Bytes Beast reads beyond one answer stay in buffer_, and read_raw hands
 * them out before reading the socket again, so read_response and read_raw can be mixed on one
 * connection.
 */
#include "support/loopback_http.hpp"

#include <poll.h>

#include <algorithm>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <climits>

namespace vtr::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Waits until the socket has something to read (data or its end); false after `timeout`. The
// time-out is kept here: a blocking read of Asio goes on waiting by itself when a receive time-out
// of the socket (SO_RCVTIMEO) expires.
bool wait_readable(tcp::socket& socket, std::chrono::milliseconds timeout) {
  pollfd p{socket.native_handle(), POLLIN, 0};
  // Clamps the time-out into poll's int milliseconds; a negative count becomes 0, an immediate
  // check. A signal that interrupts poll restarts it with the full time-out.
  const int ms = static_cast<int>(std::clamp<long long>(timeout.count(), 0, INT_MAX));
  int ready = 0;
  do {
    ready = ::poll(&p, 1, ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// The socket as Beast reads it, each read under the time-out.
class TimedReads {
 public:
  TimedReads(tcp::socket& socket, std::chrono::milliseconds timeout) : socket_(socket), timeout_(timeout) {}

  // Beast's synchronous read uses both read_some forms, with and without an error code. Each waits
  // under the time-out and reports timed_out instead of blocking.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    if (!wait_readable(socket_, timeout_)) {
      ec = asio::error::timed_out;
      return 0;
    }
    return socket_.read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  tcp::socket& socket_;
  std::chrono::milliseconds timeout_;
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
  // No body limit, so large bodies are read whole. An error, a time-out or a close before the
  // answer ends gives none.
  parser.body_limit(boost::none);
  boost::system::error_code ec;
  TimedReads stream(socket_, read_timeout_);
  http::read(stream, buffer_, parser, ec);
  if (ec) return std::nullopt;
  return parser.release();
}

std::optional<std::string> RawClient::read_raw() {
  // Bytes left over from an earlier read_response come out first, in one piece, without touching
  // the socket.
  if (buffer_.size() > 0) {
    std::string out(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.consume(buffer_.size());
    return out;
  }
  if (!wait_readable(socket_, read_timeout_)) return std::nullopt;
  char data[4096];
  boost::system::error_code ec;
  const std::size_t n = socket_.read_some(asio::buffer(data), ec);
  if (ec) return std::nullopt;
  return std::string(data, n);
}

bool RawClient::quiet_for(std::chrono::milliseconds timeout) {
  // False as soon as bytes are waiting in the buffer, even if the socket itself stays silent.
  return buffer_.size() == 0 && !wait_readable(socket_, timeout);
}

// Appends whole reads, so the result can run past the needle; those extra bytes are not kept for
// later reads.
std::optional<std::string> RawClient::read_until(std::string_view needle) {
  std::string seen;
  while (seen.find(needle) == std::string::npos) {
    auto more = read_raw();
    if (!more) return std::nullopt;
    seen += *more;
  }
  return seen;
}

// Discards buffered bytes, then reads until end of stream or a reset, either of which counts as
// closed. The remaining time shrinks each round, so a server that keeps sending cannot stretch the
// wait past the deadline.
bool RawClient::closed_within(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  buffer_.clear();
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !wait_readable(socket_, left)) return false;
    char data[4096];
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(data), ec);
    if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
    if (ec) return false;
  }
}

void RawClient::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

// Any other outcome, including a successful connect or a different error, gives false.
bool connection_refused(unsigned short port) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  return ec == asio::error::connection_refused;
}

}  // namespace vtr::test
