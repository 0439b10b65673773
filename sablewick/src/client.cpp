/*
 * The HTTP core under the REST operations: builds each request, decides whether the bearer token
 * goes on it, sends it once through the curl engine for the current executor, and turns curl's
 * outcome into a Reply or a ClientError. GETs are retried up to three times on a send failure or a
 * 5xx status. POSTs and DELETEs are sent once and must answer 2xx. Attachment URLs are resolved
 * against the base URL before download. The coroutine helpers are static and take a shared_ptr to
 * the client, which keeps the client alive while a request is under way.
 */
#include "sablewick/client.hpp"

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <chrono>

#include "curl_api.hpp"
#include "curl_engine.hpp"
#include "engine_set.hpp"
#include "sablewick/log.hpp"
#include "sablewick/text.hpp"

namespace asio = boost::asio;

namespace sablewick::client {

namespace {

constexpr std::string_view kLogTarget = "sablewick::client";
// Three attempts in all, so two pauses; kRetryBackoff is indexed by attempt - 1 and must hold
// kGetAttempts - 1 entries.
constexpr std::size_t kGetAttempts = 3;
// The pause before the second and before the third attempt of a GET.
constexpr std::array<std::chrono::milliseconds, 2> kRetryBackoff{std::chrono::milliseconds(200),
                                                                 std::chrono::milliseconds(800)};

struct ParsedUrl {
  std::string scheme;  // lower-case
  std::string origin;  // serialized origin, "null" when opaque
  std::string path;    // the encoded path as written
};

// Parses an absolute URL and serializes its origin the way browsers do: scheme "://" host, and
// ":" port only when the port is not the scheme's default. Other schemes have an opaque origin.
std::optional<ParsedUrl> parse_url(std::string_view text) {
  // Text without a scheme does not parse as an absolute URI, so relative URLs give no result.
  auto r = boost::urls::parse_uri(text);
  if (!r) return std::nullopt;
  const auto& u = *r;
  ParsedUrl out;
  out.scheme = text::ascii_lower(u.scheme());
  out.path = std::string(u.encoded_path());
  // Only these schemes have a default port. Any other scheme gets the opaque origin "null" and
  // skips the host and port checks below.
  static constexpr std::pair<std::string_view, unsigned> kSpecial[] = {
      {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}};
  std::optional<unsigned> default_port;
  for (const auto& [scheme, port] : kSpecial) {
    if (out.scheme == scheme) default_port = port;
  }
  if (!default_port) {
    out.origin = "null";
    return out;
  }
  // A special scheme with no host, or an empty one, is rejected.
  if (!u.has_authority() || u.encoded_host().empty()) return std::nullopt;
  out.origin = out.scheme + "://" + text::ascii_lower(u.encoded_host());
  const auto port_text = u.port();
  if (!port_text.empty()) {
    unsigned port = 0;
    const auto* end = port_text.data() + port_text.size();
    auto [p, ec] = std::from_chars(port_text.data(), end, port);
    if (ec != std::errc() || p != end || port > 65535) return std::nullopt;
    if (port != *default_port) out.origin += ":" + std::to_string(port);
  }
  return out;
}

// Only absolute http(s) URLs with a host are sent; anything else fails like a request that
// cannot be built.
bool is_sendable(const std::optional<ParsedUrl>& url) {
  // ws, wss and ftp URLs still parse with an origin, but they are never sent.
  return url && (url->scheme == "http" || url->scheme == "https");
}

std::string with_url(std::string_view what, std::string_view url) {
  return std::string(what) + " for url (" + std::string(url) + ")";
}

ClientError transport(std::string url, std::string error) {
  return ClientError::Transport{std::move(url), std::move(error)};
}

bool is_2xx(unsigned s) { return s >= 200 && s <= 299; }
bool is_5xx(unsigned s) { return s >= 500 && s <= 599; }

}  // namespace

// One response whose status line arrived. `body_ok` is false when the body could not be read
// completely (the time-out or a cut-off connection).
struct TrackerClient::Reply {
  std::uint16_t status = 0;
  std::optional<std::string> content_type;
  std::string body;
  bool body_ok = true;

  // When the body was cut off, none of it is put in the error, so a partial body is never shown. A
  // complete body is converted to UTF-8 lossily.
  ClientError http_error(std::string url) const {
    return ClientError::Http{std::move(url), body_ok ? text::utf8_lossy(body) : std::string(),
                             status};
  }
};

std::string resolve_attachment_url(std::string_view base_url, std::string_view url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
  std::string path = url.starts_with("/") ? std::string(url) : "/" + std::string(url);
  auto base = parse_url(base_url);
  if (!base) return std::string(base_url) + path;
  std::string_view base_path = base->path;
  while (base_path.ends_with('/')) base_path.remove_suffix(1);
  const bool under_base =
      path == base_path ||
      (path.starts_with(base_path) && path.size() > base_path.size() && path[base_path.size()] == '/');
  if (under_base) return base->origin + path;
  return base->origin + std::string(base_path) + path;
}

std::shared_ptr<ConnectionPools> make_connection_pools() {
  return std::make_shared<detail::EngineSet>();
}

std::shared_ptr<TrackerClient> TrackerClient::create(std::string base_url, std::string token) {
  return create(std::move(base_url), std::move(token), make_connection_pools());
}

std::shared_ptr<TrackerClient> TrackerClient::create(std::string base_url, std::string token,
                                                     std::shared_ptr<ConnectionPools> pools) {
  return std::make_shared<TrackerClient>(Private{}, std::move(base_url), std::move(token), std::move(pools));
}

// Trailing slashes are removed so that base_url_ + path, with path starting with "/", has a single
// slash. When the base URL does not parse, base_origin_ stays empty and no request carries the
// token.
TrackerClient::TrackerClient(Private, std::string base_url, std::string token,
                             std::shared_ptr<ConnectionPools> pools)
    : base_url_(std::move(base_url)), token_(std::move(token)), engines_(std::move(pools)) {
  while (base_url_.ends_with('/')) base_url_.pop_back();
  if (auto p = parse_url(base_url_)) base_origin_ = p->origin;
}

TrackerClient::~TrackerClient() = default;

asio::awaitable<Expected<TrackerClient::Reply, ClientError>> TrackerClient::send_once(
    Method method, const std::string& url, std::string_view accept,
    std::string_view content_type, std::string body) const {
  const auto target = parse_url(url);
  // URLs that are not http(s) fail before any curl work is done.
  if (!is_sendable(target)) co_return unexpected(transport(url, "builder error"));
  // libcurl is loaded by the first request; when it cannot be, no request can be built (the
  // reason is logged once).
  if (detail::curl_api() == nullptr) co_return unexpected(transport(url, "builder error"));
  detail::HttpRequest req;
  req.url = url;
  // The token goes to the tracker's own origin only; curl drops it on a redirect elsewhere.
  const bool authorize = base_origin_ && target && target->origin == *base_origin_;
  if (authorize) {
    // The token is checked only when it is sent, so a token that is not a valid header value fails
    // only requests to the tracker's own origin.
    if (!text::is_header_value(token_)) co_return unexpected(transport(url, "builder error"));
    req.headers.push_back("Authorization: Bearer " + token_);
  }
  if (!text::is_header_value(accept)) co_return unexpected(transport(url, "builder error"));
  req.headers.push_back(detail::header_line("Accept", accept));
  if (!content_type.empty()) {
    if (!text::is_header_value(content_type)) co_return unexpected(transport(url, "builder error"));
    req.headers.push_back("Content-Type: " + std::string(content_type));
  }
  switch (method) {
    case Method::Get:
      req.method = detail::HttpRequest::Method::Get;
      break;
    case Method::Post:
      req.method = detail::HttpRequest::Method::Post;
      req.body = std::move(body);
      break;
    case Method::Delete:
      req.method = detail::HttpRequest::Method::Delete;
      break;
  }

  auto engine = engines_->engine_for(co_await asio::this_coro::executor);
  auto out = co_await detail::CurlEngine::perform(std::move(engine), std::move(req));

  // A curl failure after the final headers arrived falls through to a Reply with body_ok false.
  // That keeps its status, so a 5xx with a cut-off body is still retried.
  if (out.code != CURLE_OK && !out.final_headers) {
    switch (out.code) {
      case CURLE_TOO_MANY_REDIRECTS:
        co_return unexpected(transport(url, with_url("error following redirect", url)));
      case CURLE_URL_MALFORMAT:
        // A malformed URL after at least one redirect is the redirect's target, since the request
        // URL was checked above.
        if (out.redirects > 0) {
          co_return unexpected(transport(url, with_url("error following redirect", url)));
        }
        co_return unexpected(transport(url, "builder error"));
      case CURLE_UNSUPPORTED_PROTOCOL:
        // curl also says this of an answer that is not HTTP at all (HTTP/0.9, an unknown
        // version): the request went out, so that is a failure to send like any other. Only a
        // redirect to a scheme that is not followed is a URL refused (the request URL itself
        // was checked above).
        if (out.redirects > 0 && !is_sendable(parse_url(out.last_url))) {
          co_return unexpected(transport(url, with_url("error following redirect", url)));
        }
        co_return unexpected(transport(url, with_url("error sending request", url)));
      default:
        co_return unexpected(transport(url, with_url("error sending request", url)));
    }
  }
  Reply reply;
  reply.status = static_cast<std::uint16_t>(out.status);
  reply.body_ok = out.code == CURLE_OK;
  // A Content-Type that is not visible ASCII is treated as absent.
  if (out.content_type && text::is_visible_ascii(*out.content_type)) {
    reply.content_type = std::move(out.content_type);
  }
  reply.body = std::move(out.body);
  co_return reply;
}

TrackerClient::Result<RawResponse> TrackerClient::get_with_retry(std::string url,
                                                                 std::string accept) const {
  return retry_get(shared_from_this(), std::move(url), std::move(accept));
}

TrackerClient::Result<RawResponse> TrackerClient::retry_get(
    std::shared_ptr<const TrackerClient> self, std::string url, std::string accept) {
  // Holds the latest failure. Every path that goes on to another attempt sets it, so it is set
  // whenever the loop runs out.
  std::optional<ClientError> kept;
  // A send failure or a 5xx tries again. A 2xx with a complete body returns at once, and a 2xx
  // whose body was cut off fails without a retry. Any other status, such as 404, fails at once.
  for (std::size_t attempt = 0; attempt < kGetAttempts; ++attempt) {
    if (attempt > 0) {
      // The pause is 200 ms before the second attempt and 800 ms before the third.
      asio::steady_timer pause(co_await asio::this_coro::executor, kRetryBackoff[attempt - 1]);
      co_await pause.async_wait(asio::use_awaitable);
      if (log::enabled(log::Level::Debug, kLogTarget)) {
        log::emit(log::Level::Debug, kLogTarget, "retrying GET",
                  {{"url", url}, {"attempt", std::to_string(attempt)}});
      }
    }
    // Named values, not temporaries of the co_await (GCC 12, see docs/architecture.md).
    const std::string_view no_content_type;
    std::string no_body;
    auto reply = co_await self->send_once(Method::Get, url, accept, no_content_type, std::move(no_body));
    if (!reply) {
      kept.emplace(std::move(reply).error());
      continue;
    }
    if (is_2xx(reply->status)) {
      if (!reply->body_ok) {
        co_return unexpected(transport(url, with_url("request or response body error", url)));
      }
      co_return RawResponse{reply->status, std::move(reply->content_type), std::move(reply->body)};
    }
    if (is_5xx(reply->status)) {
      kept.emplace(reply->http_error(url));
      continue;
    }
    co_return unexpected(reply->http_error(url));
  }
  co_return unexpected(std::move(*kept));
}

// Sent once with Accept application/json. A non-2xx status is reported before the body is looked
// at, so an HTTP error takes precedence over a cut-off body.
TrackerClient::Result<RawResponse> TrackerClient::send_expecting_2xx(
    std::shared_ptr<const TrackerClient> self, Method method, std::string url,
    std::string content_type, std::string body) {
  auto reply = co_await self->send_once(method, url, "application/json", content_type,
                                        std::move(body));
  if (!reply) co_return unexpected(std::move(reply).error());
  if (!is_2xx(reply->status)) co_return unexpected(reply->http_error(url));
  if (!reply->body_ok) {
    co_return unexpected(transport(url, with_url("request or response body error", url)));
  }
  co_return RawResponse{reply->status, std::move(reply->content_type), std::move(reply->body)};
}

// Uses the same checks as send_expecting_2xx and keeps only success or the error.
TrackerClient::Result<void> TrackerClient::discard_body(std::shared_ptr<const TrackerClient> self,
                                                        Method method, std::string url,
                                                        std::string content_type,
                                                        std::string body) {
  auto raw = co_await send_expecting_2xx(std::move(self), method, std::move(url),
                                         std::move(content_type), std::move(body));
  if (!raw) co_return unexpected(std::move(raw).error());
  co_return Expected<void, ClientError>{};
}

// With an empty content type, send_once adds no Content-Type header.
TrackerClient::Result<void> TrackerClient::delete_resource(std::string path) const {
  return discard_body(shared_from_this(), Method::Delete, base_url_ + path, {}, {});
}

TrackerClient::Result<RawResponse> TrackerClient::post_body(std::string path,
                                                            std::string content_type,
                                                            std::string body) const {
  return send_expecting_2xx(shared_from_this(), Method::Post, base_url_ + path,
                            std::move(content_type), std::move(body));
}

// The URL is resolved first. A resolved URL on another origin gets no token.
TrackerClient::Result<DownloadedFile> TrackerClient::download_file(std::string url) const {
  return fetch_download(shared_from_this(), resolve_attachment_url(base_url_, url));
}

TrackerClient::Result<DownloadedFile> TrackerClient::fetch_download(
    std::shared_ptr<const TrackerClient> self, std::string url) {
  auto raw = co_await retry_get(self, url, "*/*");
  if (!raw) co_return unexpected(std::move(raw).error());
  co_return DownloadedFile{std::move(url), std::move(*raw)};
}

}  // namespace sablewick::client
