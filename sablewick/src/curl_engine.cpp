#include "curl_engine.hpp"

#include <poll.h>

#include <algorithm>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "curl_api.hpp"

#include "sablewick/text.hpp"

namespace asio = boost::asio;

namespace sablewick::client::detail {

namespace {

constexpr long kMaxRedirects = 10;

// The readiness curl asked for that the socket has right now, as CURL_CSELECT_* bits.
int ready_now(curl_socket_t fd, int wanted) {
  pollfd p{};
  p.fd = fd;
  if (wanted & CURL_POLL_IN) p.events |= POLLIN;
  if (wanted & CURL_POLL_OUT) p.events |= POLLOUT;
  if (::poll(&p, 1, 0) <= 0) return 0;
  int r = 0;
  if ((wanted & CURL_POLL_IN) && (p.revents & (POLLIN | POLLHUP))) r |= CURL_CSELECT_IN;
  if ((wanted & CURL_POLL_OUT) && (p.revents & POLLOUT)) r |= CURL_CSELECT_OUT;
  if (p.revents & (POLLERR | POLLNVAL)) r |= CURL_CSELECT_ERR;
  return r;
}

// The loaded library. Only called once a transfer exists, and the client starts none unless
// the library loaded.
const CurlApi& lib() { return *curl_api(); }

using WaitHandler = asio::any_completion_handler<void(boost::system::error_code)>;

}  // namespace

std::string header_line(std::string_view name, std::string_view value) {
  std::string line(name);
  if (value.empty()) return line + ';';
  line += ": ";
  line += value;
  return line;
}

// One request from the caller's point of view. The easy handle belongs to the engine's strand
// from the moment the transfer is started until it is removed from the multi handle.
struct CurlEngine::Transfer {
  explicit Transfer(HttpRequest r) : request(std::move(r)) {}
  ~Transfer() {
    if (easy) lib().easy_cleanup(easy);
    if (header_list) lib().slist_free_all(header_list);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void setup(long max_idle_seconds);
  // Records the end of the transfer and wakes the caller. Strand only.
  void finish(CURLcode code);

  static size_t on_body(char* data, size_t size, size_t n, void* userp);
  static size_t on_header(char* data, size_t size, size_t n, void* userp);

  HttpRequest request;
  HttpOutcome out;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  bool content_type_seen = false;
  bool has_location = false;
  bool abandoned = false;  // strand only
  // The caller's suspended wait, with the work it keeps outstanding on the caller's executor.
  // Guarded by waits->mutex; empty once the caller was resumed or dropped. In an optional, as
  // any_completion_handler's move assignment wraps the handler instead of moving it (Boost 1.81).
  PendingWaits* waits = nullptr;
  std::optional<WaitHandler> handler;
  asio::any_io_executor handler_work;
  Transfer* prev = nullptr;  // in waits' list while the handler is held
  Transfer* next = nullptr;
};

// The callers waiting on transfers, per execution context of the callers. When that context is
// destroyed with transfers in flight, shutdown() destroys their suspended handlers: this is what
// asio does with its own pending operations, and it breaks the cycle caller -> engine -> transfer
// -> caller.
class CurlEngine::PendingWaits : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit PendingWaits(asio::execution_context& context) : service(context) {}

  // Both under mutex.
  void link(Transfer& t) {
    t.prev = nullptr;
    t.next = head_;
    if (head_ != nullptr) head_->prev = &t;
    head_ = &t;
  }
  void unlink(Transfer& t) {
    if (t.prev != nullptr) t.prev->next = t.next;
    else head_ = t.next;
    if (t.next != nullptr) t.next->prev = t.prev;
    t.prev = t.next = nullptr;
  }

  std::mutex mutex;

 private:
  void shutdown() override {
    std::vector<WaitHandler> dropped;
    std::vector<asio::any_io_executor> work;
    {
      const std::lock_guard lock(mutex);
      while (head_ != nullptr) {
        Transfer& t = *head_;
        dropped.push_back(std::move(*t.handler));
        t.handler.reset();
        work.push_back(std::move(t.handler_work));
        unlink(t);
        t.waits = nullptr;
      }
    }
    // Outside the lock: destroying a suspended caller may destroy the engine and its transfers.
    dropped.clear();
  }

  Transfer* head_ = nullptr;
};

void CurlEngine::Transfer::setup(long max_idle_seconds) {
  easy = lib().easy_init();
  if (easy == nullptr) throw std::bad_alloc();
  for (const auto& h : request.headers) {
    curl_slist* next = lib().slist_append(header_list, h.c_str());
    if (next == nullptr) throw std::bad_alloc();
    header_list = next;
  }
  // Without this curl announces "Expect: 100-continue" for large bodies and waits for it.
  if (request.method == HttpRequest::Method::Post) {
    curl_slist* next = lib().slist_append(header_list, "Expect:");
    if (next == nullptr) throw std::bad_alloc();
    header_list = next;
  }
  lib().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  lib().easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
  const TransferOptions& o = request.options;
  lib().easy_setopt(easy, CURLOPT_TIMEOUT_MS, o.total_timeout ? static_cast<long>(o.total_timeout->count()) : 0L);
  if (o.connect_timeout)
    lib().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout->count()));
  if (o.low_speed_period.count() > 0) {
    lib().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, o.low_speed_bytes);
    lib().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.low_speed_period.count()));
  }
  if (o.max_body_bytes) {
    // curl refuses an answer that declares a longer body before reading any of it; on_body
    // catches the others (no Content-Length, or a body longer than declared).
    lib().easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*o.max_body_bytes));
  }
  lib().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, o.follow_redirects ? 1L : 0L);
  lib().easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  lib().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  lib().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // curl checks this when a transfer starts; the engine's idle timer covers the silence.
  lib().easy_setopt(easy, CURLOPT_MAXAGE_CONN, max_idle_seconds);
  lib().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  lib().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  lib().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  lib().easy_setopt(easy, CURLOPT_WRITEDATA, this);
  lib().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  lib().easy_setopt(easy, CURLOPT_HEADERDATA, this);
  switch (request.method) {
    case HttpRequest::Method::Get:
      break;
    case HttpRequest::Method::Post:
      lib().easy_setopt(easy, CURLOPT_POST, 1L);
      lib().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                        static_cast<curl_off_t>(request.body.size()));
      lib().easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      break;
    case HttpRequest::Method::Delete:
      lib().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }
}

void CurlEngine::Transfer::finish(CURLcode code) {
  out.code = code;
  if (easy != nullptr) {
    long status = 0;
    if (lib().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && code == CURLE_OK) {
      out.status = static_cast<unsigned>(status);
    }
    lib().easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &out.redirects);
    char* last_url = nullptr;
    if (code != CURLE_OK && lib().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &last_url) == CURLE_OK &&
        last_url != nullptr) {
      out.last_url = last_url;
    }
    lib().easy_cleanup(easy);
    easy = nullptr;
  }
  CurlEngine::complete(*this, {});
}

size_t CurlEngine::Transfer::on_body(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const size_t len = size * n;
  if (const auto& cap = t->request.options.max_body_bytes; cap && len > *cap - t->out.body.size()) {
    // Anything but `len` makes curl end the transfer with a write error: nothing more is read.
    t->out.body_over_cap = true;
    return 0;
  }
  t->out.body.append(data, len);
  return len;
}

// curl hands over every header line of every response of a redirect chain, status lines
// included; the last response's lines are the ones that count.
size_t CurlEngine::Transfer::on_header(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    unsigned status = 0;
    if (auto sp = line.find(' '); sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + static_cast<unsigned>(line[i] - '0');
      }
    }
    t->out.status = status;
    t->out.final_headers = false;
    t->out.content_type.reset();
    t->out.body.clear();
    t->content_type_seen = false;
    t->has_location = false;
    return len;
  }
  if (line.empty()) {
    const unsigned s = t->out.status;
    const bool followed_redirect =
        t->request.options.follow_redirects && s >= 300 && s < 400 && t->has_location;
    if (s >= 200 && !followed_redirect) t->out.final_headers = true;
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  const auto name = line.substr(0, colon);
  if (text::ascii_iequals(name, "content-type")) {
    if (!t->content_type_seen) {
      t->content_type_seen = true;
      t->out.content_type = std::string(text::trim_spaces_tabs(line.substr(colon + 1)));
    }
  } else if (text::ascii_iequals(name, "location")) {
    t->has_location = true;
  }
  return len;
}

// A socket curl asked us to watch. The descriptor never owns the fd: curl closes it, after
// telling us with CURL_POLL_REMOVE.
struct CurlEngine::Socket {
  Socket(const asio::strand<asio::any_io_executor>& strand, curl_socket_t s)
      : fd(s), descriptor(strand) {
    boost::system::error_code ec;
    descriptor.assign(s, ec);
    usable = !ec;
  }
  ~Socket() { forget(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Cancels our waits and lets go of the fd without closing it.
  void forget() {
    closed = true;
    if (descriptor.is_open()) descriptor.release();
  }

  curl_socket_t fd;
  asio::posix::stream_descriptor descriptor;
  int wanted = 0;
  bool usable = false;
  bool waiting_in = false;
  bool waiting_out = false;
  bool kick_queued = false;
  bool closed = false;
};

std::shared_ptr<CurlEngine> CurlEngine::create(asio::any_io_executor executor,
                                               std::chrono::milliseconds keep_idle) {
  return std::make_shared<CurlEngine>(Private{}, std::move(executor), keep_idle);
}

// Nothing of libcurl is touched here: the multi handle is made by the first transfer.
CurlEngine::CurlEngine(Private, asio::any_io_executor executor, std::chrono::milliseconds keep_idle)
    : strand_(asio::make_strand(executor)), timer_(strand_), idle_timer_(strand_), keep_idle_(keep_idle) {}

void CurlEngine::limit_pooled_connections(long limit) {
  limit = std::max(1L, limit);
  std::weak_ptr<CurlEngine> weak = weak_from_this();
  asio::dispatch(strand_, [weak, limit] {
    auto self = weak.lock();
    if (!self) return;
    self->pooled_connections_ = limit;
    if (self->multi_ != nullptr) lib().multi_setopt(self->multi_, CURLMOPT_MAXCONNECTS, limit);
  });
}

bool CurlEngine::ensure_multi() {
  if (multi_ != nullptr) return true;
  multi_ = lib().multi_init();
  if (multi_ == nullptr) return false;
  lib().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEngine::on_socket);
  lib().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  lib().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEngine::on_timer);
  lib().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  lib().multi_setopt(multi_, CURLMOPT_MAXCONNECTS, pooled_connections_);
  return true;
}

// Runs once nothing refers to the engine any more: no caller is waiting, and no handler of ours
// is running (they hold only weak references and lock them while they run).
CurlEngine::~CurlEngine() {
  drop_multi();
}

void CurlEngine::drop_multi() {
  // What curl asks for while it cleans up belongs to the old handle: no socket is watched and
  // no timeout armed for it.
  closing_ = true;
  // Let go of the fds before curl closes them, so no registration can outlive its fd.
  for (auto& [fd, s] : sockets_) s->forget();
  for (auto& [easy, t] : active_) {
    lib().multi_remove_handle(multi_, easy);
    lib().easy_cleanup(easy);
    t->easy = nullptr;
  }
  active_.clear();
  if (multi_ != nullptr) lib().multi_cleanup(multi_);
  multi_ = nullptr;
  sockets_.clear();
  // curl's timeout belonged to the old handle.
  clear_timeout();
  closing_ = false;
}

// Cancelled, not left to expire: a pending wait would keep the io_context busy, so its run()
// would not return when the last transfer has ended.
void CurlEngine::clear_timeout() {
  deadline_.reset();
  if (timer_armed_) {
    timer_armed_ = false;
    timer_.cancel();
  }
}

void CurlEngine::transfer_left() {
  if (!active_.empty() || multi_ == nullptr) return;
  unused_since_ = Clock::now();
  // An armed wait finds the new time when it fires and waits on.
  if (!idle_timer_armed_) arm_idle_timer(unused_since_ + keep_idle_);
}

void CurlEngine::arm_idle_timer(Clock::time_point when) {
  idle_timer_armed_ = true;
  idle_timer_.expires_at(when);
  std::weak_ptr<CurlEngine> weak = weak_from_this();
  idle_timer_.async_wait([weak](boost::system::error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    auto self = weak.lock();
    if (!self) return;
    self->idle_timer_armed_ = false;
    // In use again: the end of its last transfer arms the timer anew.
    if (!self->active_.empty() || self->multi_ == nullptr) return;
    if (const auto due = self->unused_since_ + self->keep_idle_; Clock::now() < due) {
      self->arm_idle_timer(due);
      return;
    }
    // No transfer has run for keep_idle_, so every pooled connection has been idle that long.
    self->drop_multi();
  });
}

asio::awaitable<HttpOutcome> CurlEngine::perform(std::shared_ptr<CurlEngine> self,
                                                 HttpRequest request) {
  auto t = std::make_shared<Transfer>(std::move(request));
  t->setup(std::max<long>(1, std::chrono::ceil<std::chrono::seconds>(self->keep_idle_).count()));
  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [&](auto handler) {
        asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
        asio::any_io_executor executor = asio::get_associated_executor(handler);
        wait(self, t, WaitHandler(std::move(handler)), std::move(executor), slot);
      },
      token);
  // Cancelled: the transfer has been taken out of curl's hands.
  if (ec) throw boost::system::system_error(ec);
  co_return std::move(t->out);
}

void CurlEngine::wait(std::shared_ptr<CurlEngine> self, std::shared_ptr<Transfer> t,
                      WaitHandler handler, asio::any_io_executor executor,
                      asio::cancellation_slot slot) {
  if (slot.is_connected()) {
    slot.assign([weak_t = std::weak_ptr<Transfer>(t),
                 weak_self = std::weak_ptr<CurlEngine>(self)](asio::cancellation_type) {
      auto t = weak_t.lock();
      if (!t || !complete(*t, asio::error::operation_aborted)) return;
      if (auto self = weak_self.lock()) asio::post(self->strand_, [self, t] { self->abandon(t); });
    });
  }
  auto& waits = asio::use_service<PendingWaits>(asio::query(executor, asio::execution::context));
  {
    const std::lock_guard lock(waits.mutex);
    t->waits = &waits;
    t->handler.emplace(std::move(handler));
    t->handler_work = asio::prefer(std::move(executor), asio::execution::outstanding_work.tracked);
    waits.link(*t);
  }
  // The wait is stored before the transfer is handed to the strand, so its end always finds it.
  // Dispatched, not posted: when the strand is free the transfer starts (and its request goes
  // out) on this thread, instead of waking another worker to do it.
  asio::dispatch(self->strand_, [self, t] { self->start(t); });
}

// Deferred, never run inline: the caller may be inside its own initiation, and the engine inside
// curl. A deferred continuation on a worker of the caller's io_context stays in that thread's own
// queue, so the caller resumes on the thread that saw the transfer end once the engine's handler
// returns, instead of waking another worker.
bool CurlEngine::complete(Transfer& t, boost::system::error_code ec) {
  std::optional<WaitHandler> handler;
  asio::any_io_executor work;
  {
    PendingWaits* waits = t.waits;
    if (waits == nullptr) return false;
    const std::lock_guard lock(waits->mutex);
    if (!t.handler) return false;
    handler.emplace(std::move(*t.handler));
    t.handler.reset();
    work = std::move(t.handler_work);
    waits->unlink(t);
  }
  asio::defer(work, [handler = std::move(*handler), ec]() mutable { std::move(handler)(ec); });
  return true;
}

void CurlEngine::start(const std::shared_ptr<Transfer>& t) {
  if (t->abandoned) return;
  if (!ensure_multi()) {
    t->finish(CURLE_FAILED_INIT);
    return;
  }
  adding_ = true;
  const CURLMcode added = lib().multi_add_handle(multi_, t->easy);
  adding_ = false;
  const bool timeout_due = std::exchange(timeout_due_, false);
  if (added != CURLM_OK) {
    t->finish(CURLE_FAILED_INIT);
    return;
  }
  active_.emplace(t->easy, t);
  // curl asks for an immediate timeout after every new transfer, which starts it; we are on
  // the strand already.
  if (timeout_due) socket_action(CURL_SOCKET_TIMEOUT, 0);
}

void CurlEngine::abandon(const std::shared_ptr<Transfer>& t) {
  t->abandoned = true;
  if (t->easy == nullptr) return;
  if (auto it = active_.find(t->easy); it != active_.end()) {
    active_.erase(it);
    lib().multi_remove_handle(multi_, t->easy);
  }
  lib().easy_cleanup(t->easy);
  t->easy = nullptr;
  transfer_left();
}

void CurlEngine::socket_action(curl_socket_t fd, int events) {
  int running = 0;
  lib().multi_socket_action(multi_, fd, events, &running);
  collect_finished();
}

void CurlEngine::collect_finished() {
  int left = 0;
  bool ended = false;
  while (CURLMsg* m = lib().multi_info_read(multi_, &left)) {
    if (m->msg != CURLMSG_DONE) continue;
    CURL* easy = m->easy_handle;
    const CURLcode code = m->data.result;
    auto it = active_.find(easy);
    if (it == active_.end()) continue;
    auto t = std::move(it->second);
    active_.erase(it);
    lib().multi_remove_handle(multi_, easy);
    t->finish(code);
    ended = true;
  }
  if (ended) transfer_left();
}

int CurlEngine::on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
  auto* self = static_cast<CurlEngine*>(userp);
  if (what == CURL_POLL_REMOVE) {
    if (auto it = self->sockets_.find(fd); it != self->sockets_.end()) {
      it->second->forget();
      self->sockets_.erase(it);
    }
    return 0;
  }
  if (self->closing_) return 0;
  auto& s = self->sockets_[fd];
  if (!s) s = std::make_shared<Socket>(self->strand_, fd);
  s->wanted = what;
  self->watch(s);
  return 0;
}

// Asio's reactor reports readiness edge-triggered, while curl expects to hear about a socket for
// as long as it stays ready (curl may leave data unread). So after arming the waits we look at the
// socket once more and act at once when it is already ready: data that arrived before the wait
// was armed is seen here, data that arrives later completes the wait.
void CurlEngine::watch(const std::shared_ptr<Socket>& s) {
  if (s->closed) return;
  std::weak_ptr<CurlEngine> weak = weak_from_this();
  if (!s->usable) {
    if (!s->kick_queued) {
      s->kick_queued = true;
      asio::post(strand_, [weak, s] {
        s->kick_queued = false;
        auto self = weak.lock();
        if (self && !s->closed) self->socket_action(s->fd, CURL_CSELECT_ERR);
      });
    }
    return;
  }
  const auto arm = [&](asio::posix::descriptor_base::wait_type type, bool& waiting, int select) {
    waiting = true;
    s->descriptor.async_wait(type, [weak, s, &waiting, select](boost::system::error_code ec) {
      waiting = false;
      auto self = weak.lock();
      if (!self || s->closed || ec == asio::error::operation_aborted) return;
      const int poll_bit = select == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
      if (!(s->wanted & poll_bit)) return;
      self->socket_action(s->fd, ec ? CURL_CSELECT_ERR : select);
      self->watch(s);
    });
  };
  if ((s->wanted & CURL_POLL_IN) && !s->waiting_in) {
    arm(asio::posix::descriptor_base::wait_read, s->waiting_in, CURL_CSELECT_IN);
  }
  if ((s->wanted & CURL_POLL_OUT) && !s->waiting_out) {
    arm(asio::posix::descriptor_base::wait_write, s->waiting_out, CURL_CSELECT_OUT);
  }
  if (!s->kick_queued && ready_now(s->fd, s->wanted) != 0) {
    s->kick_queued = true;
    asio::post(strand_, [weak, s] {
      s->kick_queued = false;
      auto self = weak.lock();
      if (!self || s->closed) return;
      if (const int ready = ready_now(s->fd, s->wanted); ready != 0) {
        self->socket_action(s->fd, ready);
        self->watch(s);
      }
    });
  }
}

int CurlEngine::on_timer(CURLM*, long timeout_ms, void* userp) {
  auto* self = static_cast<CurlEngine*>(userp);
  if (self->closing_) return 0;
  if (timeout_ms < 0) {
    self->clear_timeout();
    return 0;
  }
  if (timeout_ms == 0) {
    self->deadline_.reset();
    if (self->adding_) {
      self->timeout_due_ = true;  // start() acts on it once curl has returned
      return 0;
    }
    // "As soon as possible": a post is much cheaper than re-arming the timer.
    std::weak_ptr<CurlEngine> weak = self->weak_from_this();
    asio::post(self->strand_, [weak] {
      if (auto engine = weak.lock()) engine->socket_action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  self->deadline_ = deadline;
  // A wait due no later than the new deadline is kept: when it fires early it waits again.
  if (!self->timer_armed_ || self->timer_.expiry() > deadline) self->arm_timer(deadline);
  return 0;
}

void CurlEngine::arm_timer(Clock::time_point when) {
  timer_armed_ = true;
  timer_.expires_at(when);  // cancels a wait that was due later
  std::weak_ptr<CurlEngine> weak = weak_from_this();
  timer_.async_wait([weak](boost::system::error_code ec) {
    if (ec == asio::error::operation_aborted) return;  // replaced by an earlier wait
    auto self = weak.lock();
    if (!self) return;
    self->timer_armed_ = false;
    if (!self->deadline_) return;
    if (Clock::now() < *self->deadline_) {
      self->arm_timer(*self->deadline_);
      return;
    }
    self->deadline_.reset();
    self->socket_action(CURL_SOCKET_TIMEOUT, 0);
  });
}

}  // namespace sablewick::client::detail
