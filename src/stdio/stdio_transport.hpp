// MCP over the standard streams: newline-delimited JSON-RPC messages on standard input, one
// compact message per line on standard output, and nothing else ever on standard output.
//
// Standard input may be a pipe, a terminal, a regular file or /dev/null; epoll cannot watch the
// latter two, so a dedicated thread reads it with blocking read(2) and hands complete lines to
// the asio side. Standard output is written by a thread of its own so that request tasks never
// block on a client that is slow to read. What that thread still owes the client is bounded:
// standard input is read only while the backlog of answers has room, so a client that stops
// reading is held back in turn (its own writes block) instead of growing the server's memory.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/worker_pool.hpp"
#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"
#include "server/mcp_server.hpp"
#include "server/session.hpp"

namespace vantorel::stdio {

// One unit read from standard input.
struct InboundLine {
  enum class Kind { Text, Oversized, Eof };
  Kind kind = Kind::Eof;
  std::string text;
  // The answer this line may bring, counted in the backlog from the moment the line was read
  // until this token is dropped: a request's answer callback takes it over.
  std::shared_ptr<void> owed;
};

// Longest accepted message line; longer lines are skipped and answered with an error. It must
// carry the largest attachment upload: 26,214,400 bytes are 34,952,536 characters of base64,
// plus the request around them.
inline constexpr std::size_t kMaxLineBytes = 48 * 1024 * 1024;

// What the server owes the client: the answers of requests taken but not yet written, and the
// bytes held for them, the request's own while it runs and then its answer's while queued.
// Counting the requests still running, not only the queue, keeps the bound when many slow calls
// finish together.
inline constexpr std::size_t kOwedAnswers = 256;
// Past this many bytes no further request is taken. One answer can be about 35 MB (a downloaded
// attachment in base64), so this bounds how many large ones wait, not the size of each.
inline constexpr std::size_t kOwedBytes = 16 * 1024 * 1024;

class Backlog : public std::enable_shared_from_this<Backlog> {
 public:
  static std::shared_ptr<Backlog> make();
  ~Backlog();
  Backlog(const Backlog&) = delete;
  Backlog& operator=(const Backlog&) = delete;

  // Counts one answer to come, and the `request_bytes` of its request, until the returned token
  // is dropped (answered or not).
  std::shared_ptr<void> owe(std::size_t request_bytes);
  // A message of `bytes` bytes joined the output queue / was written out.
  void queued(std::size_t bytes);
  void written(std::size_t bytes);
  // Lifts the limits for good: the output is closed or broken, so nothing more will wait in it.
  void release();

  // Blocks until the backlog has room, and returns true. Returns false instead when `fd`
  // hangs up first (a pipe whose writing end the client has closed): input that the server was
  // holding back ends there, as if it had ended, or a client that neither reads nor writes any
  // more would keep the process alive for good.
  bool wait_for_room(int fd);

 private:
  Backlog() = default;
  bool full_locked() const;
  void wake_locked();

  std::mutex mutex_;
  std::size_t answers_ = 0;
  std::size_t bytes_ = 0;
  bool released_ = false;
  bool waiting_ = false;  // the reader sleeps in wait_for_room
  int wake_fd_ = -1;      // an eventfd that ends that sleep
};

class LineReader : public std::enable_shared_from_this<LineReader> {
 public:
  // Starts the reading thread on `fd`; each line is delivered only once `backlog` has room, and
  // counted there.
  static std::shared_ptr<LineReader> start(int fd, std::shared_ptr<Backlog> backlog,
                                           std::size_t max_line = kMaxLineBytes);
  ~LineReader();

  // The next line, or Eof once input has ended (and on every later call). One waiter at a time.
  boost::asio::awaitable<InboundLine> next();

  // Stops delivering: the reading thread delivers nothing more and a pending waiter is dropped.
  // Call after the threads that run the waiter's executor have stopped.
  void close();

 private:
  struct Waiter;
  LineReader() = default;
  void run(int fd, const std::shared_ptr<Backlog>& backlog, std::size_t max_line);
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

  // What this writer owes; hand it to the reader.
  const std::shared_ptr<Backlog>& backlog() const { return backlog_; }

  // Queues one message; it is written with a line feed after it. Dropped once closed or broken.
  void send(std::string message);

  // Refuses further messages; what is queued is still written. Lifts the backlog's limits.
  void close();
  // Waits up to `timeout_ms` for the queue to be written out.
  void drain(int timeout_ms);

 private:
  LineWriter() = default;
  void run(int fd);

  std::shared_ptr<Backlog> backlog_ = Backlog::make();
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
    std::shared_ptr<const server::McpServer> server, std::shared_ptr<LineReader> reader,
    std::shared_ptr<LineWriter> writer, runtime::WorkerPool& pool);

}  // namespace vantorel::stdio
