// A plain HTTP client for tests that writes bytes and reads answers the way a peer on the network
// would (blocking, with a read time-out so no test hangs).
//
//   RawClient c(port);
//   c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
//   auto answer = c.read_response();                // or c.read_raw() / c.closed_within(...)
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vtr::test {

using HttpAnswer = boost::beast::http::response<boost::beast::http::string_body>;

class RawClient {
 public:
  explicit RawClient(unsigned short port, std::chrono::milliseconds read_timeout = std::chrono::seconds(10));

  void send(std::string_view bytes);
  // Sends what it can; false once the server has closed or reset the connection.
  bool try_send(std::string_view bytes);
  // One whole answer (the body read by its framing); none when the connection ended first.
  std::optional<HttpAnswer> read_response();
  // Whatever arrives next (at least one byte), or none at the end of the stream.
  std::optional<std::string> read_raw();
  // True when nothing (neither bytes nor the end of the stream) arrives within `timeout`; what
  // arrives stays to be read.
  bool quiet_for(std::chrono::milliseconds timeout);
  // Reads until `needle` has arrived; everything read so far (none at end of stream first).
  std::optional<std::string> read_until(std::string_view needle);
  // True when the server closes the connection within `timeout` (what it sends meanwhile is
  // dropped).
  bool closed_within(std::chrono::milliseconds timeout);
  void close();
  // The client's own port of the connection.
  unsigned short local_port() const { return socket_.local_endpoint().port(); }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  std::chrono::milliseconds read_timeout_;  // for each wait for bytes
  boost::beast::flat_buffer buffer_;
};

// A loopback connect to `port` is refused (nothing listens there).
bool connection_refused(unsigned short port);

}  // namespace vtr::test
