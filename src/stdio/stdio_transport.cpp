#include "stdio/stdio_transport.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string_view>
#include <thread>

#include "runtime/fault_policy.hpp"

namespace vantorel::stdio {

namespace asio = boost::asio;
namespace jsonrpc = server::jsonrpc;
using runtime::WorkerPool;
using sablewick::unexpected;
using server::McpError;
using server::McpServer;
using server::RequestContext;
using server::Session;

namespace {

// Lines read ahead of the consumer; the reading thread waits when this many are queued.
constexpr std::size_t kQueuedLines = 64;

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string oversized_error() {
  return jsonrpc::encode_error(
      std::nullopt, McpError::invalid_request("Invalid Request: message exceeds " +
                                              std::to_string(kMaxLineBytes) + " bytes"));
}

}  // namespace

// ---- Backlog ----

std::shared_ptr<Backlog> Backlog::make() {
  std::shared_ptr<Backlog> backlog(new Backlog());
  backlog->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return backlog;
}

Backlog::~Backlog() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool Backlog::full_locked() const {
  return !released_ && (answers_ >= kOwedAnswers || bytes_ >= kOwedBytes);
}

void Backlog::wake_locked() {
  if (!waiting_ || full_locked()) return;
  waiting_ = false;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

std::shared_ptr<void> Backlog::owe(std::size_t request_bytes) {
  // Counted as a queued message is, until the token goes. The token holds no object; its deleter
  // runs when the last copy goes.
  queued(request_bytes);
  return std::shared_ptr<void>(
      nullptr, [self = shared_from_this(), request_bytes](void*) { self->written(request_bytes); });
}

void Backlog::queued(std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  ++answers_;
  bytes_ += bytes;
}

void Backlog::written(std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  --answers_;
  bytes_ -= bytes;
  wake_locked();
}

void Backlog::release() {
  const std::lock_guard lock(mutex_);
  released_ = true;
  wake_locked();
}

bool Backlog::wait_for_room(int fd) {
  while (true) {
    {
      const std::lock_guard lock(mutex_);
      // Without a wake-up descriptor the input is simply not held back.
      if (!full_locked() || wake_fd_ < 0) return true;
      waiting_ = true;
    }
    // Only the end of `fd` is watched, not data waiting in it: a pipe reports its hang-up by
    // itself, a socket (some clients spawn with socket pairs) its peer's shutdown with
    // POLLRDHUP. A regular file or /dev/null never hangs up.
    pollfd fds[2] = {{fd, POLLRDHUP, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return true;  // cannot wait: read on rather than stall for good
    }
    if ((fds[0].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) return false;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
  }
}

// ---- LineReader ----

struct LineReader::Waiter {
  asio::any_completion_handler<void(InboundLine)> handler;
  asio::any_io_executor executor;  // the waiting coroutine's: the line is delivered there
};

std::shared_ptr<LineReader> LineReader::start(int fd, std::shared_ptr<Backlog> backlog,
                                              std::size_t max_line) {
  std::shared_ptr<LineReader> reader(new LineReader());
  // Detached: a blocking read of an idle standard input must not hold up the process's end.
  std::thread([reader, fd, backlog = std::move(backlog), max_line] {
    reader->run(fd, backlog, max_line);
  }).detach();
  return reader;
}

LineReader::~LineReader() = default;

void LineReader::run(int fd, const std::shared_ptr<Backlog>& backlog, std::size_t max_line) {
  // Each line may bring an answer, so it waits for room in the backlog. False when the input
  // ends here: a hang-up while it waited, or the reader closed. Either way the end is pushed
  // next, which once closed is a no-op.
  auto deliver = [&](InboundLine line) {
    if (!backlog->wait_for_room(fd)) return false;
    line.owed = backlog->owe(line.text.size());
    return push(std::move(line));
  };
  std::string pending;
  bool skipping = false;  // inside a line that grew past max_line
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of input, or a read error, which ends the input just the same
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto newline = chunk.find('\n');
      const std::string_view part = chunk.substr(0, newline);
      if (!skipping) {
        if (pending.size() + part.size() > max_line) {
          skipping = true;
          pending.clear();
          pending.shrink_to_fit();
        } else {
          pending.append(part);
        }
      }
      if (newline == std::string_view::npos) break;
      chunk.remove_prefix(newline + 1);
      InboundLine line;
      if (skipping) {
        line.kind = InboundLine::Kind::Oversized;
        skipping = false;
      } else {
        if (!pending.empty() && pending.back() == '\r') pending.pop_back();
        line.kind = InboundLine::Kind::Text;
        line.text = std::move(pending);
      }
      pending.clear();
      if (!deliver(std::move(line))) {
        push({InboundLine::Kind::Eof, {}, nullptr});
        return;
      }
    }
  }
  if (skipping) {
    deliver({InboundLine::Kind::Oversized, {}, nullptr});
  } else if (!pending.empty()) {
    deliver({InboundLine::Kind::Text, std::move(pending), nullptr});
  }
  push({InboundLine::Kind::Eof, {}, nullptr});
}

bool LineReader::push(InboundLine line) {
  std::unique_lock lock(mutex_);
  space_.wait(lock, [&] { return closed_ || queue_.size() < kQueuedLines; });
  if (closed_) return false;
  queue_.push_back(std::move(line));
  deliver_locked();
  return true;
}

void LineReader::deliver_locked() {
  if (!waiter_ || queue_.empty()) return;
  InboundLine line;
  if (queue_.front().kind == InboundLine::Kind::Eof) {
    line.kind = InboundLine::Kind::Eof;  // stays queued: every later call sees the end too
  } else {
    line = std::move(queue_.front());
    queue_.pop_front();
    space_.notify_one();
  }
  auto handler = std::move(waiter_->handler);
  auto executor = std::move(waiter_->executor);
  waiter_.reset();
  // Posted, never run inline: the waiter may be inside its own initiation right now.
  asio::post(executor, [handler = std::move(handler), line = std::move(line)]() mutable {
    std::move(handler)(std::move(line));
  });
}

asio::awaitable<InboundLine> LineReader::next() {
  // Not a coroutine itself: the awaitable of the initiation is handed straight to the caller.
  return asio::async_initiate<decltype(asio::use_awaitable), void(InboundLine)>(
      [self = shared_from_this()](auto handler) {
        asio::any_io_executor executor = asio::get_associated_executor(handler);
        const std::lock_guard lock(self->mutex_);
        if (self->closed_) return;  // dropped: the run time is shutting down
        self->waiter_ = std::make_unique<Waiter>(
            Waiter{asio::any_completion_handler<void(InboundLine)>(std::move(handler)), executor});
        self->deliver_locked();
      },
      asio::use_awaitable);
}

void LineReader::close() {
  std::unique_ptr<Waiter> dropped;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    dropped = std::move(waiter_);
  }
  space_.notify_all();
  dropped.reset();  // destroys the suspended consumer, outside the lock
}

// ---- LineWriter ----

std::shared_ptr<LineWriter> LineWriter::start(int fd) {
  std::shared_ptr<LineWriter> writer(new LineWriter());
  std::thread([writer, fd] { writer->run(fd); }).detach();
  return writer;
}

void LineWriter::send(std::string message) {
  message += '\n';
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    backlog_->queued(message.size());
    queue_.push_back(std::move(message));
  }
  changed_.notify_all();
}

void LineWriter::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  backlog_->release();
  changed_.notify_all();
}

void LineWriter::drain(int timeout_ms) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done_; });
}

void LineWriter::run(int fd) {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) break;  // closed and everything written
    std::string message = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::string_view rest = message;
    bool failed = false;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;  // the client stopped reading: drop everything from here on
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    lock.lock();
    if (failed) {
      closed_ = true;
      queue_.clear();
      backlog_->release();
    } else {
      backlog_->written(message.size());
    }
  }
  done_ = true;
  changed_.notify_all();
}

// ---- serving ----

namespace {

using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

class Service final : public StdioService, public std::enable_shared_from_this<Service> {
 public:
  Service(std::shared_ptr<Session> session, std::shared_ptr<LineReader> reader,
          std::shared_ptr<LineWriter> writer, WorkerPool& pool, const asio::any_io_executor& waiter)
      : session_(std::move(session)),
        reader_(std::move(reader)),
        writer_(std::move(writer)),
        pool_(pool),
        done_(waiter, 1) {}

  void start() {
    // On the worker that takes a lone client's requests, so that a request starts on the thread
    // that read it.
    asio::co_spawn(pool_.executor(0), loop(shared_from_this()), [](std::exception_ptr e) {
      if (e) runtime::process_fault("stdio service failed", e);
    });
  }

  asio::awaitable<void> wait() override {
    co_await done_.async_receive(asio::use_awaitable);
  }

  void stop() override { stopped_.store(true); }

 private:
  void send(std::string message) {
    if (!stopped_.load()) writer_->send(std::move(message));
  }

  static asio::awaitable<void> loop(std::shared_ptr<Service> self) {
    while (true) {
      InboundLine line = co_await self->reader_->next();
      if (self->stopped_.load() || line.kind == InboundLine::Kind::Eof) break;
      if (line.kind == InboundLine::Kind::Oversized) {
        self->send(oversized_error());
        continue;
      }
      if (blank(line.text)) continue;
      jsonrpc::Message message = jsonrpc::decode(line.text);
      std::string().swap(line.text);  // a line may carry an upload: not kept beside its parse
      if (auto* request = std::get_if<jsonrpc::Request>(&message)) {
        RequestContext ctx = self->session_->context_for(*request);
        WorkerPool::Placement placement = self->pool_.place();
        // The claim and the owed answer go with the task's answer callback, which lives as
        // long as the task.
        self->session_->spawn(placement.executor, std::move(*request), std::move(ctx),
                              [self, claim = std::move(placement.claim), owed = std::move(line.owed)](
                                  std::string answer) { self->send(std::move(answer)); });
      } else if (auto* notification = std::get_if<jsonrpc::Notification>(&message)) {
        self->session_->notify(*notification);
      } else if (auto* malformed = std::get_if<jsonrpc::Malformed>(&message)) {
        self->send(jsonrpc::encode_error(malformed->id, malformed->error));
      }
    }
    self->done_.try_send(boost::system::error_code());
  }

  std::shared_ptr<Session> session_;
  std::shared_ptr<LineReader> reader_;
  std::shared_ptr<LineWriter> writer_;
  WorkerPool& pool_;
  DoneChannel done_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

asio::awaitable<sablewick::Expected<std::shared_ptr<StdioService>, HandshakeError>> serve(
    std::shared_ptr<const McpServer> server, std::shared_ptr<LineReader> reader,
    std::shared_ptr<LineWriter> writer, WorkerPool& pool) {
  auto session = std::make_shared<Session>(std::move(server));
  while (true) {
    InboundLine line = co_await reader->next();
    if (line.kind == InboundLine::Kind::Eof)
      co_return unexpected(HandshakeError{HandshakeError::Kind::ConnectionClosed,
                                         sablewick::Error("connection closed: initialize request")});
    if (line.kind == InboundLine::Kind::Oversized) {
      writer->send(oversized_error());
      continue;
    }
    if (blank(line.text)) continue;
    jsonrpc::Message message = jsonrpc::decode(line.text);
    if (auto* malformed = std::get_if<jsonrpc::Malformed>(&message)) {
      writer->send(jsonrpc::encode_error(malformed->id, malformed->error));
      continue;
    }
    auto* request = std::get_if<jsonrpc::Request>(&message);
    if (request == nullptr || (request->method != "ping" && request->method != "initialize"))
      co_return unexpected(HandshakeError{
          HandshakeError::Kind::UnexpectedMessage,
          sablewick::Error("expect initialized request, but received: " + line.text)});
    const bool initialize = request->method == "initialize";
    RequestContext ctx = session->context_for(*request);
    Session::Answer answer = co_await session->answer(std::move(*request), std::move(ctx));
    writer->send(std::move(answer.message));
    if (initialize && answer.ok) break;
  }

  const asio::any_io_executor here = co_await asio::this_coro::executor;
  auto service =
      std::make_shared<Service>(std::move(session), std::move(reader), std::move(writer), pool, here);
  service->start();
  co_return std::shared_ptr<StdioService>(std::move(service));
}

}  // namespace vantorel::stdio
