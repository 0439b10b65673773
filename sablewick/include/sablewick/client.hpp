// TrackerClient: the HTTP core through which every request of the system reaches the tracker.
//
// One client binds a base URL, a bearer token and a connection pool for each io_context whose
// coroutines call it (each worker thread keeps its own, so a transfer never leaves the thread
// that waits for it); the pools are its own, or shared with other clients (ConnectionPools). It
// is immutable after construction apart from that pool-per-context table, and shared by
// reference counting; any number of coroutines may run operations on it at once.
// Every operation runs inside the calling coroutine: waiting on the tracker and the pauses
// between GET attempts suspend only that coroutine, never a thread. Cancelling the calling
// coroutine (its cancellation slot) abandons the transfer; the operation then ends with
// boost::system::system_error(operation_aborted), as asio operations do.
//
// An operation keeps its client alive until it ends, so dropping the last reference with
// transfers in flight is safe. Every io_context from which the client is called must outlive it.
//
// The pools keep at most 256 idle connections in all, and close them once no transfer has run on
// their io_context for 90 seconds. Until then a timer of the pool stays pending there, so a run()
// of that io_context with nothing else to do returns only then (or once the client is gone).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sablewick/client_error.hpp"
#include "sablewick/expected.hpp"
#include "sablewick/json.hpp"

namespace sablewick::client {

namespace detail {
class EngineSet;
}

// Connection pools (one per calling io_context) that any number of clients may share. The token
// is a header of each request, never a property of a connection, so clients of different users
// can share one set safely; a service that builds a client per call shares one set among them,
// rather than opening new connections for every call.
using ConnectionPools = detail::EngineSet;
std::shared_ptr<ConnectionPools> make_connection_pools();

// A successful (2xx) response, read whole.
struct RawResponse {
  std::uint16_t status = 0;
  // The first Content-Type value of the final response, kept only when every byte is TAB or
  // 0x20..0x7E.
  std::optional<std::string> content_type;
  std::string body;
};

// The result of download_file: the URL that was actually requested, and its response.
struct DownloadedFile {
  std::string url;
  RawResponse response;
};

// Turns an attachment URL as the tracker reports it (absolute, or a path relative to the
// tracker's host) into the URL to request. Exposed for tests.
std::string resolve_attachment_url(std::string_view base_url, std::string_view url);

class TrackerClient : public std::enable_shared_from_this<TrackerClient> {
  struct Private {};

 public:
  template <class T>
  using Result = boost::asio::awaitable<Expected<T, ClientError>>;

  // Every trailing "/" of the base URL is removed; nothing else is checked here. A base URL that
  // is not an absolute http(s) URL, or a token holding control bytes, makes every request fail
  // with a transport "builder error" before anything is sent.
  static std::shared_ptr<TrackerClient> create(std::string base_url, std::string token);
  // The same, with shared pools instead of pools of its own.
  static std::shared_ptr<TrackerClient> create(std::string base_url, std::string token,
                                               std::shared_ptr<ConnectionPools> pools);

  TrackerClient(Private, std::string base_url, std::string token, std::shared_ptr<ConnectionPools> pools);
  ~TrackerClient();
  TrackerClient(const TrackerClient&) = delete;
  TrackerClient& operator=(const TrackerClient&) = delete;

  const std::string& base_url() const { return base_url_; }

  // GET of a complete URL, up to three attempts (pauses of 200 ms and 800 ms) after a failure
  // without a response or a 5xx status.
  Result<RawResponse> get_with_retry(std::string url, std::string accept) const;

  // GET base_url + path (retried), the 2xx body decoded as T.
  template <class T>
  Result<T> get_json(std::string path) const {
    return get_json_impl<T>(shared_from_this(), base_url_ + path);
  }

  // POST of a compact JSON body, sent once; the response body is discarded.
  Result<void> post_json(std::string path, const boost::json::value& body) const;

  // POST of a compact JSON body, sent once; the 2xx body decoded as T.
  template <class T>
  Result<T> post_json_for(std::string path, const boost::json::value& body) const {
    return post_json_for_impl<T>(shared_from_this(), base_url_ + path, json::to_compact(body));
  }

  // DELETE, sent once; the response body is discarded.
  Result<void> delete_resource(std::string path) const;

  // Resolves an attachment URL against the base URL and GETs it (retried) with Accept "*/*".
  // The bearer token goes only to the base URL's origin.
  Result<DownloadedFile> download_file(std::string url) const;

  // POST of a prepared body (e.g. a multipart form) with its Content-Type, sent once. A 2xx
  // answer is returned whole; any other status is ClientError::Http.
  Result<RawResponse> post_body(std::string path, std::string content_type,
                                std::string body) const;

  // The 2xx body of a request to `url` decoded as one JSON document of type T.
  template <class T>
  static Expected<T, ClientError> decode(const std::string& url, std::string_view body) {
    auto v = json::from_text<T>(body);
    if (!v) return unexpected(ClientError(ClientError::Decode{url, std::move(v).error()}));
    return std::move(*v);
  }

 private:
  enum class Method { Get, Post, Delete };
  struct Reply;

  static Result<RawResponse> retry_get(std::shared_ptr<const TrackerClient> self,
                                       std::string url, std::string accept);
  static Result<RawResponse> send_expecting_2xx(std::shared_ptr<const TrackerClient> self,
                                                Method method, std::string url,
                                                std::string content_type, std::string body);
  static Result<DownloadedFile> fetch_download(std::shared_ptr<const TrackerClient> self,
                                               std::string url);
  static Result<void> discard_body(std::shared_ptr<const TrackerClient> self, Method method,
                                   std::string url, std::string content_type, std::string body);
  // One request, one attempt, mapped to what the status rules need.
  boost::asio::awaitable<Expected<Reply, ClientError>> send_once(
      Method method, const std::string& url, std::string_view accept,
      std::string_view content_type, std::string body) const;

  template <class T>
  static Result<T> get_json_impl(std::shared_ptr<const TrackerClient> self, std::string url) {
    auto raw = co_await self->get_with_retry(url, "application/json");
    if (!raw) co_return unexpected(std::move(raw).error());
    co_return decode<T>(url, raw->body);
  }
  template <class T>
  static Result<T> post_json_for_impl(std::shared_ptr<const TrackerClient> self, std::string url,
                                      std::string body) {
    auto raw = co_await send_expecting_2xx(self, Method::Post, url, "application/json",
                                           std::move(body));
    if (!raw) co_return unexpected(std::move(raw).error());
    co_return decode<T>(url, raw->body);
  }

  std::string base_url_;
  std::string token_;
  std::optional<std::string> base_origin_;  // none when the base URL does not parse

  // The engines (connection pools), one per calling execution context, made on first use;
  // possibly shared with other clients.
  std::shared_ptr<detail::EngineSet> engines_;
};

}  // namespace sablewick::client
