#include "web/http/http_server.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/async_event.hpp"
#include "runtime/fault_policy.hpp"
#include "sablewick/log.hpp"
#include "sablewick/text.hpp"
#include "web/http/request_fault.hpp"
#include "web/http/transfer_pace.hpp"

namespace vantorel::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using sablewick::Error;
using sablewick::Expected;
using sablewick::unexpected;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadSize = 16 * 1024;
constexpr std::size_t kFirstReadSize = 1024;
// After an answer that leaves part of the request unread (a refused body), the rest is read and
// dropped for this long before the socket closes: closing with unread data would reset the
// connection, and the client could lose the answer.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::chrono::seconds kAcceptPause{1};
// Bodies up to this size (the body limit of every route but /mcp, and ordinary MCP messages) are
// left out of the body budget: refusing them would let a few large bodies that trickle in shut out
// every small request, and they cost no more than their connections do.
constexpr std::uint64_t kUncountedBody = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kLogTarget = "vantorel::web";

// The Date header value (IMF-fixdate), by calendar arithmetic: no time zone file is read.
std::string http_date(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto secs = floor<seconds>(now);
  const auto day = floor<days>(secs);
  const year_month_day date(day);
  const hh_mm_ss clock(secs - day);
  char out[40];
  std::snprintf(
      out, sizeof out, "%s, %02u %s %04d %02lld:%02lld:%02lld GMT", kDays[weekday(day).c_encoding()],
      static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
      static_cast<int>(date.year()), static_cast<long long>(clock.hours().count()),
      static_cast<long long>(clock.minutes().count()), static_cast<long long>(clock.seconds().count()));
  return out;
}

bool expects_continue(const HttpRequest& head) {
  return head.version() >= 11 && sablewick::text::ascii_iequals(head[http::field::expect], "100-continue");
}

// Errors of accept() that concern one connection only (it went away before it was taken).
bool is_connection_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::connection_refused || ec.value() == EPROTO || ec.value() == EPERM ||
         ec == asio::error::interrupted || ec == asio::error::try_again;
}

// A lack of descriptors or memory: waiting a little may help.
bool is_resource_error(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory;
}

// Whether the end of the body and the host are what the client meant (RFC 9112): a
// Transfer-Encoding that does not end in one chunked coding, or any in HTTP/1.0, leaves the end
// of the body unknown (read as empty, the body would be taken for the next request); an HTTP/1.1
// request names its Host, and no request names two.
bool framing_and_host_trusted(const http::request_parser<http::string_body>& parser) {
  const HttpRequest& head = parser.get();
  if (head.count(http::field::transfer_encoding) > 0 && (head.version() < 11 || !parser.chunked()))
    return false;
  const auto hosts = head.count(http::field::host);
  return hosts == 1 || (hosts == 0 && head.version() < 11);
}

// A request body that is read and dropped: the parser keeps to its framing and its limit, and
// nothing of it is kept.
struct DroppedBody {
  struct value_type {};
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, boost::system::error_code& ec) {
      ec = {};
      return beast::buffer_bytes(buffers);
    }
    void finish(boost::system::error_code& ec) { ec = {}; }
  };
};

// ServerLimits::max_connections, or what the descriptor limit leaves room for.
std::size_t connections_at_most(const ServerLimits& limits) {
  if (limits.max_connections > 0) return limits.max_connections;
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0) descriptors.rlim_cur = 1024;
  return connection_cap(descriptors.rlim_cur);
}

class Connection;

}  // namespace

namespace detail {

// Where a connection stands, for the choice of whom to close when the server is full.
struct Slot {
  enum Place { NeverUsed, BetweenRequests, Busy };
  std::weak_ptr<Connection> connection;
  Place place = NeverUsed;
  bool evicted = false;  // chosen to make room: it closes instead of serving
};
using Slots = std::list<Slot>;

struct ServerState : std::enable_shared_from_this<ServerState> {
  ServerState(runtime::WorkerPool& w, RequestService s, ServerLimits l)
      : workers(w), service(std::move(s)), limits(l), max_connections(connections_at_most(l)) {}

  asio::awaitable<Expected<void, Error>> accept_loop(tcp::acceptor& listener);
  void start(tcp::socket socket, std::shared_ptr<void> claim);
  void closed(const Connection* connection);

  // Idle tracking: a connection waits for its next request, or has received its first bytes
  // (false when it was chosen to make room: it closes).
  void turned_idle(Slots::iterator slot);
  bool turned_busy(Slots::iterator slot);
  // Whether one more connection may be accepted: there is room, or an idle connection to close
  // for it. When not, the accept loop is woken once there is.
  bool room_for_one_more();
  // For a connection just accepted: when the server is full, closes the idle connection that
  // waited longest (never used first). False when there is none, as every connection turned busy
  // while the accept waited; the accept loop is then woken once there is room.
  bool make_room();
  // Waits for that wake-up; false when the server stops meanwhile.
  asio::awaitable<bool> wait_for_room();
  void wake_acceptor_locked(std::function<void()>& wake);

  // The body budget: false when `bytes` do not fit in what is left.
  bool claim_body(std::uint64_t bytes);
  void release_body(std::uint64_t bytes) { body_bytes.fetch_sub(bytes, std::memory_order_relaxed); }
  void drain_all();
  // Whether the last connection closed within `limit`.
  asio::awaitable<bool> all_closed_within(Clock::duration limit);
  // Runs `action` on every open connection, on its own worker.
  void post_to_each(void (Connection::*action)());
  // Under the mutex.
  std::size_t open_locked() const { return never_used.size() + between_requests.size() + busy.size(); }

  runtime::WorkerPool& workers;
  const RequestService service;
  const ServerLimits limits;
  const std::size_t max_connections;
  std::atomic<std::uint64_t> body_bytes{0};  // claimed by the bodies being read
  asio::any_io_executor accept_executor;     // set before the first connection
  std::optional<asio::steady_timer> room;    // the accept loop waits on it while the server is full

  std::mutex mutex;  // guards what follows
  // Every open connection, by place, each in the order it got there (the first waited longest).
  Slots never_used, between_requests, busy;
  std::size_t evicting = 0;  // chosen to make room, not closed yet
  bool acceptor_waits = false;
  bool draining = false;
  std::function<void()> on_all_closed;  // set while serve() waits for the last connection
};

}  // namespace detail

namespace {

// A share of the body budget, held while one body is read and given back however the reading
// ends. It may grow, as a chunked body arrives.
class BodyClaim {
 public:
  explicit BodyClaim(detail::ServerState& server) : server_(server) {}
  ~BodyClaim() {
    if (bytes_ > 0) server_.release_body(bytes_);
  }
  BodyClaim(const BodyClaim&) = delete;
  BodyClaim& operator=(const BodyClaim&) = delete;

  // Holds `bytes` of the budget in all; false, keeping what it held, when the rest does not fit.
  bool hold(std::uint64_t bytes) {
    if (bytes <= bytes_) return true;
    if (!server_.claim_body(bytes - bytes_)) return false;
    bytes_ = bytes;
    return true;
  }

 private:
  detail::ServerState& server_;
  std::uint64_t bytes_ = 0;
};

// One accepted connection: reads requests one after another, hands each to the service and
// writes its answer. Everything of it runs on its worker's io_context.
class Connection final : public std::enable_shared_from_this<Connection>,
                         private IncomingRequest,
                         private BodyWriter {
 public:
  Connection(std::shared_ptr<detail::ServerState> server, tcp::socket socket)
      : server_(std::move(server)),
        stream_(std::move(socket)),
        client_gone_(stream_.get_executor()),
        draining_(stream_.get_executor()),
        write_turn_(stream_.get_executor(), Clock::time_point::max()) {}

  asio::any_io_executor executor() { return stream_.get_executor(); }

  asio::awaitable<void> run();

  // The server shuts down: an idle connection closes now, a busy one after its answer.
  void drain() {
    draining_.set();
    if (idle_) stream_.cancel();
  }

  // The drain's time is up: the connection ends now, whatever it was doing. A streamed answer's
  // producer learns it as if the client had left.
  void abort() {
    lost_client();
    stream_.close();
  }

  // Chosen to make room for a new client: closes now when idle, and when its next request's first
  // bytes came meanwhile, it learns so from turned_busy() and closes too.
  void evict() {
    if (idle_) stream_.cancel();
  }

 private:
  friend struct detail::ServerState;

  // IncomingRequest
  const HttpRequest& head() const override { return parser_->get(); }
  asio::awaitable<Expected<HttpRequest, BodyError>> read_body(std::size_t limit) override;

  // A piece of a chunked body, handed over by the parser instead of to the body (take_chunk).
  struct ChunkSink {
    Connection* connection;
    std::size_t operator()(std::uint64_t, beast::string_view data, boost::system::error_code&) const {
      return connection->take_chunk(data);
    }
  };
  std::size_t take_chunk(beast::string_view data);

  // BodyWriter
  asio::awaitable<bool> write(std::string_view data) override;
  bool client_gone() const override { return client_gone_.is_set(); }
  asio::awaitable<void> until_client_gone() override { return client_gone_.wait(); }
  bool draining() const override { return draining_.is_set(); }
  asio::awaitable<void> until_draining() override { return draining_.wait(); }

  const ServerLimits& limits() const { return server_->limits; }
  // Waits for the first bytes of the next request; false when the connection is to end.
  asio::awaitable<bool> await_request();
  asio::awaitable<bool> drop_body();
  template <class Parser>
  asio::awaitable<boost::system::error_code> read_paced(Parser& parser);
  asio::awaitable<bool> write_whole(Response& response);
  asio::awaitable<bool> write_streamed(Response& response);
  asio::awaitable<bool> send(asio::const_buffer data);
  // Every transfer of a body or an answer is held to the rate rule from its start.
  TransferPace pace() const {
    return TransferPace(Clock::now(), limits().transfer_grace, limits().transfer_min_rate,
                        limits().transfer_window);
  }
  template <class Serializer>
  asio::awaitable<bool> write_message(Serializer& serializer, bool head_only);
  template <class Buffers>
  asio::awaitable<bool> write_buffers(const Buffers& buffers);
  asio::awaitable<void> refuse(http::status status, std::string_view text);
  void finish_head(HttpResponse& message, bool keep_alive);
  void watch_client(std::uint64_t generation);
  void lost_client() { client_gone_.set(); }
  asio::awaitable<void> close(bool linger);

  std::shared_ptr<detail::ServerState> server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // The route's limit of a body refused for the budget, which is read and dropped after the answer.
  std::optional<std::size_t> dropped_body_limit_;
  // What becomes of the pieces of a chunked body: kept while the budget holds them; once it does
  // not, the reading stops for the 503, and after the answer the rest is read and dropped.
  enum class Chunks { Kept, OverBudget, Dropped };
  Chunks chunks_ = Chunks::Kept;
  // The share of the budget of the chunked body being read, while it is read.
  BodyClaim* chunk_claim_ = nullptr;
  // Handed to the parser, which holds it by reference.
  ChunkSink chunk_sink_{this};
  bool request_read_ = false;  // the whole current request, body included, has been read
  bool idle_ = false;          // waiting for the first bytes of a request
  bool chunked_ = false;       // the streamed answer in progress is chunked
  bool head_only_ = false;     // the request is HEAD: the answer has no body
  std::string method_;         // of the current request
  std::string path_;
  // Its place in the server's lists, set by start() (the server's mutex guards what it points to),
  // and whether a request has begun on it.
  detail::Slots::iterator slot_;
  bool used_ = false;
  runtime::AsyncEvent client_gone_;
  runtime::AsyncEvent draining_;
  // Pieces of a streamed answer go out one at a time and are never cut off half-way.
  bool writing_ = false;
  asio::steady_timer write_turn_;
  std::uint64_t watch_generation_ = 0;
  asio::cancellation_signal stop_watch_;
};

asio::awaitable<void> Connection::run() {
  bool linger = false;
  while (!draining_.is_set()) {
    if (!co_await await_request()) break;
    head_only_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().header_limit));
    parser_->body_limit(boost::none);  // each route sets its own once the head is known
    request_read_ = false;
    stream_.expires_after(limits().head_timeout);
    auto [ec, n] = co_await http::async_read_header(stream_, buffer_, *parser_, kTuple);
    if (ec) {
      // A refused request's unread rest is read and dropped before the socket closes, so that
      // the refusal reaches the client.
      if (ec == http::error::header_limit) {
        co_await refuse(http::status::request_header_fields_too_large, "Request Header Fields Too Large");
        linger = true;
      } else if (ec.category() == http::make_error_code(http::error::bad_method).category()) {
        co_await refuse(http::status::bad_request, "Bad Request");
        linger = true;
      }
      break;  // also a time-out, a reset or the end of the stream
    }
    if (!framing_and_host_trusted(*parser_)) {
      co_await refuse(http::status::bad_request, "Bad Request");
      linger = true;
      break;
    }
    request_read_ = parser_->is_done();
    dropped_body_limit_.reset();
    chunks_ = Chunks::Kept;
    const HttpRequest& h = parser_->get();
    const bool request_keep_alive = h.keep_alive();
    head_only_ = h.method() == http::verb::head;
    // Kept for the report of a fault, since the service takes the request over.
    method_ = std::string(h.method_string());
    path_ = split_request_target(h.target()).path;

    // Reported by its path alone: the route's rule on logging its query is not known here.
    auto answer = server_->service(*this);
    Response response = co_await answer_or_fault(std::move(answer), method_, path_);
    // After an answer the connection carries the next request only when both sides want that
    // and this request was read to its end (or its body is to be dropped); while the server
    // drains, it ends.
    const bool keep_alive = response.message.keep_alive() && request_keep_alive &&
                            (request_read_ || dropped_body_limit_) && !draining_.is_set();
    finish_head(response.message, keep_alive);
    const bool sent = response.stream ? co_await write_streamed(response) : co_await write_whole(response);
    if (!sent || !keep_alive) {
      linger = sent && !request_read_;
      break;
    }
    if (!request_read_ && !co_await drop_body()) break;
  }
  co_await close(linger);
}

asio::awaitable<bool> Connection::await_request() {
  if (buffer_.size() > 0) co_return true;  // the client sent it already
  // An idle connection keeps no more than it needs to notice the next request: the last
  // request's message goes, and the buffer shrinks to the few bytes of a first read.
  parser_.reset();
  buffer_.shrink_to_fit();
  if (used_) server_->turned_idle(slot_);
  idle_ = true;
  stream_.expires_after(limits().idle_timeout);
  auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kFirstReadSize), kTuple);
  idle_ = false;
  // Closed by the client, idle for too long, ended by the shutdown or closed to make room.
  if (ec || !server_->turned_busy(slot_)) co_return false;
  used_ = true;
  buffer_.commit(n);
  co_return true;
}

asio::awaitable<Expected<HttpRequest, BodyError>> Connection::read_body(std::size_t limit) {
  auto& parser = *parser_;
  if (!parser.is_done()) {
    const auto declared = parser.content_length();
    if (declared && *declared > limit) co_return unexpected(BodyError::TooLarge);
    // A body of a declared length is counted by it before it is read. A chunked one is counted by
    // what has arrived, as it arrives (take_chunk): counted by its route's limit, a few small ones
    // held open would shut out every other chunked body.
    BodyClaim claim(*server_);
    if (declared && *declared > kUncountedBody && !claim.hold(*declared)) {
      // Refused before it is read. A client that does not wait for "100 Continue" sends the body
      // anyway: it is dropped after the answer, and the connection goes on. One that waits may
      // send it or not, so its connection ends after the answer.
      if (!expects_continue(parser.get())) dropped_body_limit_ = limit;
      co_return unexpected(BodyError::Busy);
    }
    if (!declared) parser.on_chunk_body(chunk_sink_);
    parser.body_limit(limit);
    if (expects_continue(parser.get())) {
      stream_.expires_after(limits().transfer_grace);
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), kTuple);
      if (ec) co_return unexpected(BodyError::Failed);
    }
    chunk_claim_ = &claim;
    const auto ec = co_await read_paced(parser);
    chunk_claim_ = nullptr;
    if (ec == http::error::body_limit) co_return unexpected(BodyError::TooLarge);
    if (ec) co_return unexpected(BodyError::Failed);
    if (chunks_ == Chunks::OverBudget) {
      // Refused part-way: the client is sending the body (it was told to continue, if it asked),
      // so the rest is dropped after the answer and the connection goes on.
      dropped_body_limit_ = limit;
      co_return unexpected(BodyError::Busy);
    }
  }
  request_read_ = true;
  co_return parser.release();
}

// Piece by piece, each read under the rate's deadline of the moment. What came with the head is
// parsed first without touching the socket, so a small body sent at once costs no timer.
template <class Parser>
asio::awaitable<boost::system::error_code> Connection::read_paced(Parser& parser) {
  auto body_pace = pace();
  while (!parser.is_done() && chunks_ != Chunks::OverBudget) {
    stream_.expires_at(body_pace.deadline());
    auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser, kTuple);
    if (ec) co_return ec;
    body_pace.moved(n, Clock::now());
  }
  co_return boost::system::error_code();
}

// The body of a request answered without it (refused for the body budget), read and dropped as it
// arrives so that the connection can carry the next request; it is held to the same rate as a
// body that is kept.
asio::awaitable<bool> Connection::drop_body() {
  if (chunks_ == Chunks::OverBudget) {
    // Refused part-way: the parser that began it reads on (under the route's limit it was given),
    // and take_chunk drops every piece.
    chunks_ = Chunks::Dropped;
    if (co_await read_paced(*parser_)) co_return false;
  } else {
    http::request_parser<DroppedBody> dropped(std::move(*parser_));
    dropped.body_limit(*dropped_body_limit_);
    if (co_await read_paced(dropped)) co_return false;
  }
  request_read_ = true;
  co_return true;
}

// Past the free size, a piece is kept only when the budget holds what has then arrived beyond it;
// when it does not, the body is over budget: what was kept of it is let go, and from then on every
// piece is dropped (the parser still checks the framing and the route's limit).
std::size_t Connection::take_chunk(beast::string_view data) {
  if (chunks_ == Chunks::Kept) {
    std::string& body = parser_->get().body();
    const std::uint64_t arrived = body.size() + data.size();
    if (arrived <= kUncountedBody || chunk_claim_->hold(arrived - kUncountedBody)) {
      body.append(data.data(), data.size());
      return data.size();
    }
    chunks_ = Chunks::OverBudget;
    std::string().swap(body);
  }
  return data.size();
}

void Connection::finish_head(HttpResponse& message, bool keep_alive) {
  message.version(11);
  message.set(http::field::date, http_date(std::chrono::system_clock::now()));
  message.keep_alive(keep_alive);
}

asio::awaitable<bool> Connection::write_whole(Response& response) {
  response.message.prepare_payload();
  http::response_serializer<http::string_body> serializer(response.message);
  // The answer to HEAD names the length of the body it leaves out.
  co_return co_await write_message(serializer, head_only_);
}

// A client that stops reading fails the write once it falls behind the rate; the answer is then
// released with the connection.
template <class Serializer>
asio::awaitable<bool> Connection::write_message(Serializer& serializer, bool head_only) {
  serializer.split(head_only);
  auto answer_pace = pace();
  while (head_only ? !serializer.is_header_done() : !serializer.is_done()) {
    stream_.expires_at(answer_pace.deadline());
    auto [ec, n] = co_await http::async_write_some(stream_, serializer, kTuple);
    if (ec) co_return false;
    answer_pace.moved(n, Clock::now());
  }
  co_return true;
}

asio::awaitable<bool> Connection::write_streamed(Response& response) {
  // HTTP/1.0 knows no chunks: the body then ends with the connection.
  chunked_ = parser_->get().version() >= 11;
  http::response<http::empty_body> head(std::move(response.message.base()));
  if (chunked_) {
    head.chunked(true);
  } else {
    head.keep_alive(false);
  }
  http::response_serializer<http::empty_body> serializer(head);
  if (!co_await write_message(serializer, true)) co_return false;
  if (head_only_) co_return chunked_;

  const std::uint64_t generation = ++watch_generation_;
  watch_client(generation);
  std::exception_ptr fault;
  try {
    co_await response.stream(*this);
  } catch (...) {
    fault = std::current_exception();
  }
  ++watch_generation_;
  stop_watch_.emit(asio::cancellation_type::all);
  if (fault) {
    // The head is out: all that is left is to end the connection.
    if (!runtime::is_cancellation(fault))
      runtime::request_fault(runtime::FaultScope::kRequest, faulted_request(method_, path_), fault);
    co_return false;
  }
  if (client_gone_.is_set() || !chunked_) co_return false;
  co_return co_await write_buffers(http::make_chunk_last());
}

asio::awaitable<bool> Connection::write(std::string_view data) {
  while (writing_ && !client_gone_.is_set()) co_await write_turn_.async_wait(kTuple);
  if (client_gone_.is_set()) co_return false;
  if (data.empty()) co_return true;  // an empty chunk would end the body
  writing_ = true;
  const bool ok = co_await send(asio::buffer(data));
  writing_ = false;
  write_turn_.cancel();
  if (!ok) lost_client();
  co_return ok;
}

// One piece of a streamed body, held to the rate rule on its own: a stream that is quiet between
// pieces is not behind, only a piece that is stuck. It is not cancelled with the producer that
// awaits it: a piece cut off half-way would break the framing of everything after it.
asio::awaitable<bool> Connection::send(asio::const_buffer data) {
  const bool throws = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  const bool sent = chunked_ ? co_await write_buffers(http::make_chunk(data)) : co_await write_buffers(data);
  co_await asio::this_coro::throw_if_cancelled(throws);
  co_return sent;
}

template <class Buffers>
asio::awaitable<bool> Connection::write_buffers(const Buffers& buffers) {
  beast::buffers_suffix<Buffers> rest(buffers);
  auto piece_pace = pace();
  while (beast::buffer_bytes(rest) > 0) {
    stream_.expires_at(piece_pace.deadline());
    auto [ec, n] = co_await stream_.async_write_some(
        rest, asio::bind_cancellation_slot(asio::cancellation_slot(), kTuple));
    if (ec) co_return false;
    rest.consume(n);
    piece_pace.moved(n, Clock::now());
  }
  co_return true;
}

// Notices a client that goes away while a streamed answer is written: the socket turns readable
// at its end of stream. Bytes of a next request also make it readable; they stay in the socket
// for the next read, and watching stops (the client is evidently there).
void Connection::watch_client(std::uint64_t generation) {
  auto& socket = stream_.socket();
  socket.async_wait(tcp::socket::wait_read,
                    asio::bind_cancellation_slot(stop_watch_.slot(), [self = shared_from_this(), generation](
                                                                         boost::system::error_code ec) {
                      if (generation != self->watch_generation_ || ec == asio::error::operation_aborted)
                        return;
                      if (ec) {
                        self->lost_client();
                        return;
                      }
                      char byte;
                      const ssize_t n =
                          ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                        self->lost_client();
                      } else if (n < 0) {
                        self->watch_client(generation);
                      }
                    }));
}

asio::awaitable<void> Connection::refuse(http::status status, std::string_view text) {
  Response response = text_response(status, std::string(text));
  finish_head(response.message, false);
  co_await write_whole(response);
}

asio::awaitable<void> Connection::close(bool linger) {
  boost::system::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (linger) {
    stream_.expires_after(kLingerTime);
    while (true) {
      buffer_.clear();
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kReadSize), kTuple);
      if (ec) break;
    }
  }
  stream_.close();
}

}  // namespace

std::size_t connection_cap(std::uint64_t descriptors) {
  const std::uint64_t reserve = 64 + descriptors / 4;
  const std::uint64_t cap = descriptors > 2 * reserve ? descriptors - reserve : descriptors / 2;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(cap, 1, std::numeric_limits<std::size_t>::max()));
}

asio::awaitable<Expected<void, Error>> detail::ServerState::accept_loop(tcp::acceptor& listener) {
  accept_executor = listener.get_executor();
  room.emplace(accept_executor);
  bool short_of_descriptors = false;  // since the last connection taken
  while (true) {
    if (!room_for_one_more()) {
      // Every connection is busy: a new client waits in the listener's queue until one turns idle
      // or closes.
      if (!co_await wait_for_room()) co_return Expected<void, Error>();
      continue;
    }
    auto [ec, accepted] = co_await listener.async_accept(kTuple);
    if (!ec) {
      short_of_descriptors = false;
      // Placed once it exists, so that a pending accept counts as no worker's task; its
      // descriptor moves to the chosen worker's io_context.
      auto placement = workers.place();
      tcp::socket socket(placement.executor);
      boost::system::error_code moved;
      const auto protocol = accepted.local_endpoint(moved).protocol();
      if (moved) continue;  // the connection has gone already
      const auto fd = accepted.release(moved);
      if (moved) continue;
      socket.assign(protocol, fd, moved);
      if (moved) {
        ::close(fd);
        continue;
      }
      // Accepted after every connection turned busy: it waits as it would have in the listener's
      // queue, unserved (and closed should the server stop meanwhile).
      while (!make_room())
        if (!co_await wait_for_room()) co_return Expected<void, Error>();
      start(std::move(socket), std::move(placement.claim));
      continue;
    }
    if (ec == asio::error::operation_aborted) co_return Expected<void, Error>();
    if (is_connection_error(ec)) continue;
    if (is_resource_error(ec)) {
      // Logged when the shortage begins, not at every retry.
      if (!short_of_descriptors) {
        sablewick::log::emit(sablewick::log::Level::Error, kLogTarget, "accepting a connection failed",
                             {{"error", ec.message()}});
      }
      short_of_descriptors = true;
      asio::steady_timer pause(listener.get_executor(), kAcceptPause);
      co_await pause.async_wait(kTuple);
      continue;
    }
    co_return unexpected(Error::wrap("running HTTP server", Error(ec.message())));
  }
}

void detail::ServerState::start(tcp::socket socket, std::shared_ptr<void> claim) {
  boost::system::error_code ignored;
  // Small pieces of a streamed answer go out at once instead of waiting for an acknowledgement.
  socket.set_option(tcp::no_delay(true), ignored);
  auto connection = std::make_shared<Connection>(shared_from_this(), std::move(socket));
  bool drain_now = false;
  {
    const std::lock_guard lock(mutex);
    connection->slot_ = never_used.insert(never_used.end(), Slot{connection});
    drain_now = draining;
  }
  if (drain_now) asio::post(connection->executor(), [connection] { connection->drain(); });
  asio::co_spawn(connection->executor(), connection->run(),
                 [self = shared_from_this(), connection, claim = std::move(claim)](std::exception_ptr fault) {
                   // The connection's own loop failed outside any request, or a request was
                   // cancelled; its socket closes with the last reference to it, right after.
                   if (fault && !runtime::is_cancellation(fault))
                     runtime::request_fault(runtime::FaultScope::kRequest, "http connection failed", fault);
                   self->closed(connection.get());
                 });
}

namespace {

detail::Slots& slots_of(detail::ServerState& server, detail::Slot::Place place) {
  switch (place) {
    case detail::Slot::NeverUsed:
      return server.never_used;
    case detail::Slot::BetweenRequests:
      return server.between_requests;
    case detail::Slot::Busy:
      break;
  }
  return server.busy;
}

}  // namespace

void detail::ServerState::closed(const Connection* connection) {
  std::function<void()> notify;
  std::function<void()> wake;
  {
    const std::lock_guard lock(mutex);
    const Slots::iterator slot = connection->slot_;
    if (slot->evicted) --evicting;
    slots_of(*this, slot->place).erase(slot);
    wake_acceptor_locked(wake);
    if (draining && open_locked() == 0) notify = std::move(on_all_closed);
  }
  if (wake) wake();
  if (notify) notify();
}

void detail::ServerState::turned_idle(Slots::iterator slot) {
  std::function<void()> wake;
  {
    const std::lock_guard lock(mutex);
    between_requests.splice(between_requests.end(), slots_of(*this, slot->place), slot);
    slot->place = Slot::BetweenRequests;
    wake_acceptor_locked(wake);
  }
  if (wake) wake();
}

bool detail::ServerState::turned_busy(Slots::iterator slot) {
  const std::lock_guard lock(mutex);
  if (slot->evicted) return false;
  busy.splice(busy.end(), slots_of(*this, slot->place), slot);
  slot->place = Slot::Busy;
  return true;
}

bool detail::ServerState::room_for_one_more() {
  const std::lock_guard lock(mutex);
  const bool room_now =
      open_locked() - evicting < max_connections || !never_used.empty() || !between_requests.empty();
  acceptor_waits = !room_now;
  return room_now;
}

bool detail::ServerState::make_room() {
  std::shared_ptr<Connection> chosen;
  {
    const std::lock_guard lock(mutex);
    if (open_locked() - evicting < max_connections) return true;
    Slots& idle = never_used.empty() ? between_requests : never_used;
    if (idle.empty()) {
      acceptor_waits = true;
      return false;
    }
    const Slots::iterator slot = idle.begin();
    slot->evicted = true;
    ++evicting;
    busy.splice(busy.end(), idle, slot);
    slot->place = Slot::Busy;
    chosen = slot->connection.lock();
  }
  if (chosen) asio::post(chosen->executor(), [chosen] { chosen->evict(); });
  return true;
}

// Woken by a connection that turns idle or closes; the pause only covers a wake-up that came
// before the wait.
asio::awaitable<bool> detail::ServerState::wait_for_room() {
  room->expires_after(kAcceptPause);
  co_await room->async_wait(kTuple);
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    const std::lock_guard lock(mutex);
    acceptor_waits = false;
    co_return false;
  }
  co_return true;
}

// Under the mutex: when the accept loop waits for room, `wake` is set to wake it (called after
// the mutex is let go).
void detail::ServerState::wake_acceptor_locked(std::function<void()>& wake) {
  if (!acceptor_waits) return;
  acceptor_waits = false;
  wake = [self = shared_from_this()] { asio::post(self->accept_executor, [self] { self->room->cancel(); }); };
}

bool detail::ServerState::claim_body(std::uint64_t bytes) {
  std::uint64_t in_use = body_bytes.load(std::memory_order_relaxed);
  do {
    if (bytes > limits.body_budget - std::min(in_use, limits.body_budget)) return false;
  } while (!body_bytes.compare_exchange_weak(in_use, in_use + bytes, std::memory_order_relaxed));
  return true;
}

void detail::ServerState::drain_all() {
  {
    const std::lock_guard lock(mutex);
    draining = true;
  }
  post_to_each(&Connection::drain);
}

void detail::ServerState::post_to_each(void (Connection::*action)()) {
  std::vector<std::shared_ptr<Connection>> live;
  {
    const std::lock_guard lock(mutex);
    for (const Slots* slots : {&never_used, &between_requests, &busy})
      for (const Slot& slot : *slots)
        if (auto c = slot.connection.lock()) live.push_back(std::move(c));
  }
  for (auto& c : live) asio::post(c->executor(), [c, action] { (*c.*action)(); });
}

asio::awaitable<bool> detail::ServerState::all_closed_within(Clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  // Shared with the notice: the last connection may close on any worker, also after the wait
  // has given up.
  auto done = std::make_shared<runtime::AsyncEvent>(executor);
  {
    const std::lock_guard lock(mutex);
    if (open_locked() == 0) co_return true;
    on_all_closed = [done] { asio::post(done->executor(), [done] { done->set(); }); };
  }
  asio::steady_timer bound(executor, limit);
  co_await (done->wait() || bound.async_wait(kTuple));
  const std::lock_guard lock(mutex);
  on_all_closed = nullptr;
  co_return open_locked() == 0;
}

HttpServer::HttpServer(runtime::WorkerPool& workers, RequestService service, ServerLimits limits)
    : state_(std::make_shared<detail::ServerState>(workers, std::move(service), limits)) {}

HttpServer::~HttpServer() = default;

asio::awaitable<Expected<void, Error>> HttpServer::serve(tcp::acceptor listener, asio::awaitable<void> stop) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (state_->accept_loop(listener) || std::move(stop));
  Expected<void, Error> outcome;
  if (first.index() == 0) outcome = std::get<0>(std::move(first));
  boost::system::error_code ignored;
  listener.close(ignored);
  state_->drain_all();
  // The drain has a bound: a client that holds its connection open (an upload that stalls, an
  // answer left unread, a request that takes long) does not hold up the end of the service.
  if (!co_await state_->all_closed_within(state_->limits.drain_timeout))
    state_->post_to_each(&Connection::abort);
  co_return outcome;
}

}  // namespace vantorel::web
