// The HTTP/1.1 server of the http transport, on the run time's worker threads.
//
// One acceptor task runs on the caller's executor. Every accepted connection is a coroutine
// placed on a worker (WorkerPool::place), where its socket, its timers and every request it
// carries run; a request is a coroutine inside its connection's, one at a time (HTTP/1.1 answers
// in order). No thread is started per connection or request.
//
// The server knows nothing of routes: for each request it reads the head and hands it to the
// RequestService, which picks the body limit, has the body read (IncomingRequest::read_body),
// and returns the answer; the server writes it, whole or streamed.
//
// Limits that keep one client from holding the server (ServerLimits):
// - the request head (request line and header fields) may take at most `header_limit` bytes
//   (431 over it) and must arrive within `head_timeout` of its first byte;
// - a connection waiting for its next request is closed after `idle_timeout`;
// - at most `max_connections` are open at once: when a new client comes while that many are, the
//   idle connection that waited longest is closed for it (one that never sent a byte first, then
//   one between requests); when none is idle, the new client waits to be accepted until one is
//   idle or closed (every busy connection ends or turns idle under the other limits);
// - the bodies being read at once may take `body_budget` bytes together (each by its declared
//   length, bodies of at most 64 KiB not counted; a chunked one by what has arrived past its first
//   64 KiB, taken as it arrives); a body over the rest is answered 503 with `retry-after` (a
//   chunked one once it outgrows the rest) and read and dropped after the answer, so that the
//   connection carries the next request;
// - a request whose framing or Host cannot be trusted (a Transfer-Encoding that does not end in
//   chunked, or any in HTTP/1.0; an HTTP/1.1 request without Host, or with two) is answered 400
//   and its connection closed: its body would otherwise be read as the next request;
// - a body must arrive, after a grace of `transfer_grace` from its start, at `transfer_min_rate`
//   or better, judged over the last `transfer_window` (transfer_pace.hpp): a body that stops, or
//   never starts, or only trickles, is cut off about a window after the grace, whatever length it
//   declared, while one that pauses for less than a window goes on. Every answer is written under
//   the same rule, and each piece of a streamed one on its own (a stream that is quiet between
//   pieces is not behind; a piece that is stuck is); a client slower than that is disconnected,
//   and the answer is released with its connection.
//
// Graceful shutdown (when `stop` completes): the acceptor closes, idle connections are closed,
// streamed answers learn that the server is draining (BodyWriter::draining), requests in flight
// run to their end and are answered with "connection: close", and serve() returns once every
// connection has closed, or once `drain_timeout` has passed: the connections still open then are
// closed (the producer of a streamed answer sees its client gone; a handler still running finds
// no client to answer) and serve() returns.
//
// An exception that escapes one request's handling is a fault of that request only (see
// request_fault.hpp): it is logged, answered 500 when nothing of the answer was sent yet, and
// that connection is closed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/worker_pool.hpp"
#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"
#include "web/http/http_handler.hpp"

namespace vantorel::web {

struct ServerLimits {
  std::size_t header_limit = 32 * 1024;
  std::chrono::milliseconds head_timeout{30'000};
  std::chrono::milliseconds idle_timeout{60'000};
  // 0: derived from the descriptor limit when the server is built (connection_cap).
  std::size_t max_connections = 0;
  // Four 60 MiB attachment uploads at once fit; eight would take about 700 MB while they are read.
  std::uint64_t body_budget = 256 * 1024 * 1024;
  std::chrono::milliseconds transfer_grace{30'000};
  std::size_t transfer_min_rate = 32 * 1024;  // bytes per second
  std::chrono::milliseconds transfer_window{5'000};
  std::chrono::milliseconds drain_timeout{30'000};
};

// The connections that `descriptors` (the soft descriptor limit) leave room for, with a reserve
// for the rest of the process: the store's files, the tracker's and Hub's connections (about one
// per request in flight, so a share of the limit), the listener and the run time's own.
std::size_t connection_cap(std::uint64_t descriptors);

// Why a body was not read.
enum class BodyError {
  TooLarge,  // over the limit: answer 413
  Busy,      // over what is left of the body budget: answer 503 (the server drops the body)
  Failed,    // malformed, cut off or too slow: the connection is lost or will be closed
};

// A request whose head has been read; the body is still on the wire.
class IncomingRequest {
 public:
  virtual const HttpRequest& head() const = 0;
  // Reads the body, refusing one over `limit` bytes (by its declared length before anything is
  // read, or as it arrives when chunked), and hands over the whole request. Once only.
  virtual boost::asio::awaitable<sablewick::Expected<HttpRequest, BodyError>> read_body(
      std::size_t limit) = 0;

 protected:
  ~IncomingRequest() = default;
};

using RequestService = std::function<boost::asio::awaitable<Response>(IncomingRequest&)>;

namespace detail {
struct ServerState;
}

class HttpServer {
 public:
  HttpServer(runtime::WorkerPool& workers, RequestService service, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves the connections of `listener` (on the caller's executor) until `stop` completes, then
  // shuts down gracefully as above and returns. Fails with "running HTTP server" when the
  // listener breaks for good; a failed accept that only concerns one connection, or a lack of
  // descriptors (retried after a pause), is not such a failure.
  boost::asio::awaitable<sablewick::Expected<void, sablewick::Error>> serve(
      boost::asio::ip::tcp::acceptor listener, boost::asio::awaitable<void> stop);

 private:
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace vantorel::web
