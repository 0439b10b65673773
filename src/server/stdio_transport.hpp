// MCP over the standard streams: newline-delimited JSON-RPC messages on standard input, one
// compact message per line on standard output, and nothing else ever on standard output.
//
// Standard input may be a pipe, a terminal, a regular file or /dev/null; epoll cannot watch the
// latter two, so a dedicated thread reads it with blocking read(2) and hands complete lines to
// the asio side. Standard output is written by a thread of its own so that request tasks never
// block on a client that is slow to read.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"
#include "server/mcp_server.hpp"
#include "server/session.hpp"
#include "server/worker_pool.hpp"

namespace vantorel::server {

// One unit read from standard input.
struct InboundLine {
  enum class Kind { Text, Oversized, Eof };
  Kind kind = Kind::Eof;
  std::string text;
};

// Longest accepted message line; longer lines are skipped and answered with an error. It must
// carry the largest attachment upload: 26,214,400 bytes are 34,952,536 characters of base64,
// plus the request around them.
inline constexpr std::size_t kMaxLineBytes = 48 * 1024 * 1024;

class LineReader : public std::enable_shared_from_this<LineReader> {
 public:
  // Starts the reading thread on `fd`.
  static std::shared_ptr<LineReader> start(int fd, std::size_t max_line = kMaxLineBytes);
  ~LineReader();

  // The next line, or Eof once input has ended (and on every later call). One waiter at a time.
  boost::asio::awaitable<InboundLine> next();

  // Stops delivering: the reading thread delivers nothing more and a pending waiter is dropped.
  // Call after the threads that run the waiter's executor have stopped.
  void close();

 private:
  struct Waiter;
  LineReader() = default;
  void run(int fd, std::size_t max_line);
  bool push(InboundLine line);  // false once closed
  void deliver_locked();

  std::mutex mutex_;
  std::condition_variable space_;
  std::deque<InboundLine> queue_;
  std::unique_ptr<Waiter> waiter_;
  bool closed_ = false;
};

class LineWriter : public std::enable_shared_from_this<LineWriter> {
 public:
  static std::shared_ptr<LineWriter> start(int fd);

  // Queues one message; it is written with a line feed after it. Dropped once closed or broken.
  void send(std::string message);

  // Refuses further messages; what is queued is still written.
  void close();
  // Waits up to `timeout_ms` for the queue to be written out.
  void drain(int timeout_ms);

 private:
  LineWriter() = default;
  void run(int fd);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  bool done_ = false;
};

// A running stdio service: the handshake is done and requests are being served.
class StdioService {
 public:
  virtual ~StdioService() = default;
  // Completes when the service has ended (end of standard input).
  virtual boost::asio::awaitable<void> wait() = 0;
  // Stops the service: no further request is started and nothing more is sent.
  virtual void stop() = 0;
};

// Why the handshake failed.
struct HandshakeError {
  enum class Kind { ConnectionClosed, UnexpectedMessage };
  Kind kind;
  sablewick::Error error;
};

// Runs the handshake over `reader` / `writer` in the calling coroutine (pings answered, then the
// client's "initialize"), then serves every later message: the serving loop runs on the first
// worker of `pool`, each request as a task of its own where `pool` places it. The pool must
// outlive the service.
boost::asio::awaitable<sablewick::Expected<std::shared_ptr<StdioService>, HandshakeError>> serve(
    std::shared_ptr<const McpServer> server, std::shared_ptr<LineReader> reader,
    std::shared_ptr<LineWriter> writer, WorkerPool& pool);

}  // namespace vantorel::server
