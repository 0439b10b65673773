// The listening socket of the HTTP service, bound to the configured bind address text.
//
// A literal socket address (an IPv4 address and a port joined by ":", or an IPv6 address in
// square brackets and a port) is bound as it is. Any other text is split at its last ":" into a
// host name and a port, the name resolved by the operating system (on a blocking-work thread,
// never on the calling one) and the resolved addresses tried in order; the first that binds is
// kept. The socket reuses a port left in TIME_WAIT and listens with a backlog of 1024.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"

namespace vantorel::web {

// The endpoint of a literal socket address; none for anything else.
std::optional<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

// A listener on the caller's executor, or "binding HTTP listener on " and the text, with the
// error of the last address tried (or of the resolution) as the cause.
boost::asio::awaitable<sablewick::Expected<boost::asio::ip::tcp::acceptor, sablewick::Error>>
bind_http_listener(std::string bind_addr);

}  // namespace vantorel::web
