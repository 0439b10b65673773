// The libcurl multi-socket interface driven by Asio.
//
// One engine owns one CURLM, and so one connection cache, shared by every transfer that one
// TrackerClient makes for callers on one io_context. curl is not thread-safe, so every call into
// the multi handle happens on the engine's strand; curl tells us which sockets to watch and when
// to wake it (socket and timer callbacks), and we answer with asio waits that run on that strand.
//
// A transfer's caller waits in an asynchronous operation of our own. The engine completes it by
// deferring the caller's handler to the caller's executor, so when the transfer ends on a worker
// of the caller's io_context the caller resumes on that same thread, with no other thread woken.
// The waiting handler is kept by a service of the caller's execution context (never by the
// engine alone), so destroying the io_context with transfers in flight destroys the suspended
// callers, which in turn release the engine. The caller's cancellation slot removes the transfer.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <curl/curl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sablewick::client::detail {

// How one transfer may take its time and whether it follows redirects. The defaults are the
// tracker client's: each attempt ends after 10 s, redirects are followed (at most 10).
struct TransferOptions {
  std::optional<std::chrono::milliseconds> total_timeout = std::chrono::milliseconds(10'000);
  // Name resolution, TCP and TLS handshakes; curl's own default (300 s) when none.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Ends the transfer once fewer than `low_speed_bytes` per second have arrived over
  // `low_speed_period` (waiting for the answer counts as no bytes); off when the period is zero.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_period{0};
  bool follow_redirects = true;
  // Ends the transfer when the final answer's body would grow past this many bytes (its
  // declared length is checked before the body is read); no cap when none.
  std::optional<std::size_t> max_body_bytes;
};

struct HttpRequest {
  enum class Method { Get, Post, Delete } method = Method::Get;
  std::string url;
  std::vector<std::string> headers;  // header_line()s, sent in this order
  std::string body;                  // POST only
  TransferOptions options;
};

// A request header as curl takes it: "Name: value", or "Name;" for an empty value, as curl
// drops a header given as "Name:" with nothing after it.
std::string header_line(std::string_view name, std::string_view value);

struct HttpOutcome {
  CURLcode code = CURLE_OK;
  // The header block of the final response was received completely (it is neither 1xx nor a
  // redirect that curl follows). When false, no response arrived.
  bool final_headers = false;
  long redirects = 0;
  // After a failure: the URL of the last request of the redirect chain (the first one when no
  // redirect was followed).
  std::string last_url;
  unsigned status = 0;
  std::optional<std::string> content_type;  // first raw value of the final response
  std::string body;
  // The transfer ended because the body passed max_body_bytes; `body` then holds less.
  bool body_over_cap = false;
};

class CurlEngine : public std::enable_shared_from_this<CurlEngine> {
  struct Private {};
  using Clock = std::chrono::steady_clock;

 public:
  // How long a connection may sit idle in the pool.
  static constexpr std::chrono::milliseconds kKeepIdle{90'000};
  // Idle connections kept for reuse unless limit_pooled_connections() says otherwise. curl's
  // default follows the number of transfers in flight, so after a burst it would close most of
  // the connections the burst opened.
  static constexpr long kPooledConnections = 256;

  static std::shared_ptr<CurlEngine> create(boost::asio::any_io_executor executor,
                                            std::chrono::milliseconds keep_idle = kKeepIdle);
  CurlEngine(Private, boost::asio::any_io_executor executor, std::chrono::milliseconds keep_idle);
  ~CurlEngine();
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  // Runs one transfer to its end inside the calling coroutine. When the caller is cancelled the
  // transfer is removed from the multi handle and system_error(operation_aborted) is thrown.
  // Only once curl_api() has loaded libcurl.
  static boost::asio::awaitable<HttpOutcome> perform(std::shared_ptr<CurlEngine> self,
                                                     HttpRequest request);

  // Sets how many idle connections the engine keeps (at least one). Safe from any thread; takes
  // effect on the engine's strand. A lower limit closes the surplus as transfers end.
  void limit_pooled_connections(long limit);

 private:
  struct Transfer;
  struct Socket;
  class PendingWaits;

  // Stores the caller's handler and hands the transfer to the strand.
  static void wait(std::shared_ptr<CurlEngine> self, std::shared_ptr<Transfer> t,
                   boost::asio::any_completion_handler<void(boost::system::error_code)> handler,
                   boost::asio::any_io_executor executor, boost::asio::cancellation_slot slot);
  // Resumes the transfer's caller with `ec`, unless it was resumed or dropped already. Returns
  // whether it did.
  static bool complete(Transfer& t, boost::system::error_code ec);

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* userp, void* socketp);
  static int on_timer(CURLM* multi, long timeout_ms, void* userp);

  // Makes the multi handle on first use. Strand only.
  bool ensure_multi();
  void start(const std::shared_ptr<Transfer>& t);
  void abandon(const std::shared_ptr<Transfer>& t);
  void arm_timer(std::chrono::steady_clock::time_point when);
  // Forgets curl's timeout and cancels the timer's wait for it.
  void clear_timeout();
  void socket_action(curl_socket_t fd, int events);
  void collect_finished();
  void watch(const std::shared_ptr<Socket>& s);
  // Called whenever a transfer leaves the multi handle: once none is left, the idle connections
  // are closed after keep_idle_ unless a transfer comes first.
  void transfer_left();
  void arm_idle_timer(Clock::time_point when);
  // Cleans the multi handle up, which closes every connection it keeps (a new one is made by the
  // next transfer). Strand only, or from the destructor.
  void drop_multi();

  CURLM* multi_ = nullptr;  // made by the first transfer
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  // curl's one timeout. The timer may be armed earlier than the deadline (it then waits again):
  // a later deadline keeps the wait instead of cancelling and re-arming it.
  boost::asio::steady_timer timer_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool timer_armed_ = false;
  // Closes the pooled connections once no transfer has run for keep_idle_. curl itself drops an
  // idle connection only when a later transfer starts, so after a burst and then silence every
  // connection would stay open. Armed only while the multi handle exists and is unused; while
  // armed it keeps the io_context busy (its run() does not return for lack of work).
  boost::asio::steady_timer idle_timer_;
  bool idle_timer_armed_ = false;
  Clock::time_point unused_since_;
  std::chrono::milliseconds keep_idle_;
  long pooled_connections_ = kPooledConnections;
  bool adding_ = false;       // inside curl_multi_add_handle
  bool timeout_due_ = false;  // curl asked for an immediate timeout while adding
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  bool closing_ = false;  // inside drop_multi(): what curl asks for then is ignored
};

}  // namespace sablewick::client::detail
