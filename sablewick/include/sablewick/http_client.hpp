// HttpClient: one HTTP request and its whole answer, for callers that speak to a web service
// other than the tracker (an OAuth token endpoint, an identity endpoint).
//
// It runs on the same libcurl engine as TrackerClient: every exchange runs inside the calling
// coroutine and suspends only that coroutine, never a thread; each io_context that calls the
// client gets its own connection pool, made on its first call. Cancelling the calling coroutine
// abandons the transfer and ends the exchange with boost::system::system_error
// (operation_aborted), as asio operations do. The client never changes after it is made and may
// be shared by any number of coroutines; an exchange keeps it alive until it ends. Every
// io_context from which it is called must outlive it.
//
// The client adds no header of its own beyond what HTTP needs (Host, Content-Length): the caller
// names Accept, Content-Type and any authorization itself.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sablewick/expected.hpp"

namespace sablewick::client {

namespace detail {
class EngineSet;
}

// How long an exchange may take, and whether it follows redirects. The defaults suit a service
// that may think for a while but must not hang: a redirect comes back to the caller as it is,
// connecting (name resolution and handshakes included) may take 10 s, and an answer that sends
// less than 1 byte per second over 30 s (waiting for it counts as sending nothing) ends the
// exchange. There is no limit on the whole exchange unless `total_timeout` is set, and none on
// the size of an answer unless `max_body_bytes` is set.
struct ExchangeOptions {
  bool follow_redirects = false;  // at most 10 when true
  std::chrono::milliseconds connect_timeout{10'000};
  long low_speed_bytes_per_second = 1;
  std::chrono::seconds low_speed_period{30};  // zero: no low-speed limit
  std::optional<std::chrono::milliseconds> total_timeout;
  // An answer whose body is longer ends the exchange as no answer: one that declares a longer
  // Content-Length before its body is read, any other as soon as the body passes the cap, so at
  // most this much of it is ever held.
  std::optional<std::size_t> max_body_bytes;
};

struct ExchangeRequest {
  enum class Method { Get, Post, Delete } method = Method::Get;
  std::string url;                                           // absolute http or https URL
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;                                          // sent with POST only
};

// The final answer (a redirect when redirects are not followed), read whole.
struct ExchangeResponse {
  std::uint16_t status = 0;
  std::optional<std::string> content_type;  // the first Content-Type value, as received
  std::string body;
};

struct ExchangeError {
  enum class Kind {
    Build,      // the request could not be built; nothing was sent
    Transport,  // no complete answer: connecting, sending or reading failed, a time limit, or
                // a body over max_body_bytes
  };
  Kind kind = Kind::Transport;
  std::string message;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
  struct Private {};

 public:
  static std::shared_ptr<const HttpClient> create(ExchangeOptions options = {});
  HttpClient(Private, ExchangeOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request once and reads the answer whole. Any status is an answer; an error means
  // that none arrived complete, or that its body is over the cap. The request URL must be an
  // absolute http(s) URL and the header names and values plain text (no line breaks or other
  // control bytes but tab), else Build.
  boost::asio::awaitable<Expected<ExchangeResponse, ExchangeError>> exchange(ExchangeRequest request) const;

 private:
  static boost::asio::awaitable<Expected<ExchangeResponse, ExchangeError>> run(
      std::shared_ptr<const HttpClient> self, ExchangeRequest request);

  ExchangeOptions options_;
  std::shared_ptr<detail::EngineSet> engines_;
};

}  // namespace sablewick::client
