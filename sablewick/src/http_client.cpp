/*
 * Checks an outgoing exchange request, turns it into the engine's request with the client's
 * options, runs it on the curl engine of the calling io_context and folds the outcome into a
 * response or a typed error. Clients exist only through create() as shared objects. exchange()
 * passes a shared owner into the coroutine, so the client and its engine set outlive every
 * suspended transfer. Malformed input yields Build errors before libcurl is even asked for. A
 * failed transfer, including a body over the cap, yields a Transport error that names the URL.
 */
#include "sablewick/http_client.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

#include "curl_api.hpp"
#include "curl_engine.hpp"
#include "engine_set.hpp"
#include "sablewick/text.hpp"

namespace sablewick::client {

namespace asio = boost::asio;

namespace {

ExchangeError build_error(std::string message) {
  return ExchangeError{ExchangeError::Kind::Build, std::move(message)};
}

// A header name must be a non-empty run of token characters, so "X-Id" passes while "" and "Bad
// Name" fail.
bool is_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), text::is_token_char);
}

bool is_http_url(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return false;
  const std::string scheme = text::ascii_lower(parsed->scheme());
  return scheme == "http" || scheme == "https";
}

}  // namespace

std::shared_ptr<const HttpClient> HttpClient::create(ExchangeOptions options) {
  return std::make_shared<const HttpClient>(Private{}, std::move(options));
}

HttpClient::HttpClient(Private, ExchangeOptions options)
    : options_(std::move(options)), engines_(std::make_shared<detail::EngineSet>()) {}

HttpClient::~HttpClient() = default;

asio::awaitable<Expected<ExchangeResponse, ExchangeError>> HttpClient::exchange(
    ExchangeRequest request) const {
  // The coroutine gets its own shared owner instead of `this`, because it outlives this call while
  // the transfer is suspended.
  return run(shared_from_this(), std::move(request));
}

asio::awaitable<Expected<ExchangeResponse, ExchangeError>> HttpClient::run(
    std::shared_ptr<const HttpClient> self, ExchangeRequest request) {
  if (!is_http_url(request.url)) co_return unexpected(build_error("not an absolute http(s) URL"));
  detail::HttpRequest req;
  for (const auto& [name, value] : request.headers) {
    if (!is_header_name(name)) co_return unexpected(build_error("invalid header name"));
    if (!text::is_header_value(value)) co_return unexpected(build_error("invalid header value"));
    req.headers.push_back(detail::header_line(name, value));
  }
  // The library is loaded by the first request; without it nothing can be sent (the reason is
  // logged once).
  if (detail::curl_api() == nullptr) co_return unexpected(build_error("libcurl is not usable"));
  switch (request.method) {
    case ExchangeRequest::Method::Get:
      req.method = detail::HttpRequest::Method::Get;
      break;
    case ExchangeRequest::Method::Post:
      req.method = detail::HttpRequest::Method::Post;
      // Only POST carries the body. A body given with GET or DELETE is dropped.
      req.body = std::move(request.body);
      break;
    case ExchangeRequest::Method::Delete:
      req.method = detail::HttpRequest::Method::Delete;
      break;
  }
  req.url = request.url;
  const ExchangeOptions& o = self->options_;
  req.options.total_timeout = o.total_timeout;
  req.options.connect_timeout = o.connect_timeout;
  req.options.low_speed_bytes = o.low_speed_bytes_per_second;
  req.options.low_speed_period = o.low_speed_period;
  req.options.follow_redirects = o.follow_redirects;
  req.options.max_body_bytes = o.max_body_bytes;

  // The engine is picked by the executor of the awaiting coroutine, so callers on different
  // io_contexts use different engines and connection pools.
  auto engine = self->engines_->engine_for(co_await asio::this_coro::executor);
  auto out = co_await detail::CurlEngine::perform(std::move(engine), std::move(req));
  // A body cut short is no answer either: the caller would read a truncated document. So is one
  // over the cap, of which only a part was read.
  if (o.max_body_bytes && (out.body_over_cap || out.code == CURLE_FILESIZE_EXCEEDED)) {
    co_return unexpected(
        ExchangeError{ExchangeError::Kind::Transport, "error sending request for url (" + request.url +
                                                          "): answer body over " +
                                                          std::to_string(*o.max_body_bytes) + " bytes"});
  }
  // CURLE_OK without complete final headers also fails, because then no usable response arrived.
  if (out.code != CURLE_OK || !out.final_headers) {
    co_return unexpected(ExchangeError{ExchangeError::Kind::Transport,
                                       "error sending request for url (" + request.url +
                                           "): " + detail::curl_api()->easy_strerror(out.code)});
  }
  // The status is narrowed to 16 bits for the response.
  co_return ExchangeResponse{static_cast<std::uint16_t>(out.status), std::move(out.content_type),
                             std::move(out.body)};
}

}  // namespace sablewick::client
