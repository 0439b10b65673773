/*
 * Opens the HTTP service's listening socket from the configured bind address text.
 * bind_http_listener first tries parse_socket_address, which takes only numeric IPv4 or bracketed
 * IPv6 addresses. Any other text is split at its last ":", and the host is resolved with
 * getaddrinfo on a blocking-work thread, each result becoming an asio endpoint with the parsed
 * port. listen_on then tries the endpoints in order and returns the first that opens, binds and
 * listens. Every failure is wrapped under "binding HTTP listener on " and the text.
 */
#include "web/http/http_listener.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/this_coro.hpp>
#include <cstring>
#include <vector>

#include "runtime/blocking_work.hpp"

namespace vantorel::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using sablewick::Error;
using sablewick::Expected;
using sablewick::unexpected;

namespace {

constexpr int kBacklog = 1024;

// A decimal port number, leading zeros allowed.
std::optional<unsigned short> parse_port(std::string_view text) {
  // At most five digits keeps `value` far below overflow before the range check: "00080" reads as
  // 80, "65536" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

// The resolved addresses, or the resolver's message.
Expected<std::vector<tcp::endpoint>, std::string> resolve(const std::string& host, unsigned short port) {
  // AF_UNSPEC asks for both IPv4 and IPv6 results; no service is passed, so the port is put on
  // each endpoint below.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return unexpected(std::string("failed to lookup address information: ") + ::gai_strerror(rc));
  std::vector<tcp::endpoint> endpoints;
  // Results of any other family are skipped, so the list can come back empty; the caller refuses
  // that case.
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
      endpoints.emplace_back(asio::ip::address_v4(bytes), port);
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
      // The scope id is kept so that a link-local IPv6 address stays tied to its interface.
      endpoints.emplace_back(asio::ip::address_v6(bytes, in6->sin6_scope_id), port);
    }
  }
  ::freeaddrinfo(found);
  return endpoints;
}

// One attempt; the socket error's text when it fails.
Expected<tcp::acceptor, std::string> listen_on(const asio::any_io_executor& executor,
                                               const tcp::endpoint& endpoint) {
  // Each step runs only when the one before it succeeded; errors come back as values so the caller
  // can go on to the next endpoint.
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kBacklog, ec);
  if (ec) return unexpected(ec.message());
  return acceptor;
}

}  // namespace

std::optional<tcp::endpoint> parse_socket_address(std::string_view text) {
  // The last ":" keeps the colons of an IPv6 address in the host: "[::1]:8080" gives host "[::1]"
  // and port 8080.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    asio::ip::address_v6::bytes_type bytes;
    if (::inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) return std::nullopt;
    return tcp::endpoint(asio::ip::address_v6(bytes), *port);
  }
  // inet_pton takes only a numeric address here, so a name such as "localhost" yields none and
  // goes to resolution.
  const std::string v4(host);
  asio::ip::address_v4::bytes_type bytes;
  if (::inet_pton(AF_INET, v4.c_str(), bytes.data()) != 1) return std::nullopt;
  return tcp::endpoint(asio::ip::address_v4(bytes), *port);
}

asio::awaitable<Expected<tcp::acceptor, Error>> bind_http_listener(std::string bind_addr) {
  const auto executor = co_await asio::this_coro::executor;
  const std::string failure = "binding HTTP listener on " + bind_addr;

  std::vector<tcp::endpoint> endpoints;
  if (auto literal = parse_socket_address(bind_addr)) {
    endpoints.push_back(*literal);
  } else {
    const auto colon = bind_addr.rfind(':');
    if (colon == std::string::npos)
      co_return unexpected(Error::wrap(failure, Error("invalid socket address")));
    const auto port = parse_port(std::string_view(bind_addr).substr(colon + 1));
    if (!port) co_return unexpected(Error::wrap(failure, Error("invalid port value")));
    // Named: GCC 12 destroys a temporary of a co_await expression twice (docs/architecture.md).
    auto lookup = [host = bind_addr.substr(0, colon), port = *port] { return resolve(host, port); };
    // getaddrinfo blocks, so it runs away from the calling executor's thread.
    auto resolved = co_await runtime::run_blocking(std::move(lookup));
    if (!resolved) co_return unexpected(Error::wrap(failure, Error(std::move(resolved).error())));
    endpoints = std::move(*resolved);
  }
  if (endpoints.empty())
    co_return unexpected(Error::wrap(failure, Error("could not resolve to any address")));

  std::string last_error;
  // Only the error of the last endpoint tried is kept for the message.
  for (const auto& endpoint : endpoints) {
    auto acceptor = listen_on(executor, endpoint);
    if (acceptor) co_return std::move(*acceptor);
    last_error = std::move(acceptor).error();
  }
  co_return unexpected(Error::wrap(failure, Error(std::move(last_error))));
}

}  // namespace vantorel::web
