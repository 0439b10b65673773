// The checks of an /mcp request that come before its session: the Host and Origin allow-lists
// (against DNS rebinding: a page on another site must not reach the service through a name that
// resolves to it), content negotiation and the protocol version header. Pure; no state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::web {

// "localhost", "127.0.0.1", "::1", then the public base URL's host (domain lower-cased, IPv6
// between brackets) followed by ":" and its port when that is not the scheme's default; no fourth
// entry when the URL does not parse or has no host.
std::vector<std::string> allowed_hosts(std::string_view public_base_url);

// Whether a Host header value names an allowed entry: an entry without a port admits its host
// with any port or none, one with a port only that port; hosts compare without regard to ASCII
// case, IPv6 brackets ignored. A value that does not read as host and optional port is refused.
bool host_allowed(const std::vector<std::string>& allowed, std::string_view host);

// The one allowed origin: scheme, host and port of the public base URL.
struct AllowedOrigin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;  // none: the scheme's default
};
std::optional<AllowedOrigin> allowed_origin(std::string_view public_base_url);

// Whether an Origin header value has the allowed scheme, host and port (ASCII case ignored).
bool origin_allowed(const std::optional<AllowedOrigin>& allowed, std::string_view origin);

// Whether an Accept header value admits `media_type`: a range equal to it, its "type/*" or
// "*/*", unless that range has q=0.
bool accepts(std::string_view accept, std::string_view media_type);

// Whether a Content-Type value is application/json (parameters such as charset allowed).
bool is_application_json(std::string_view content_type);

// The protocol versions a client may name in MCP-Protocol-Version, newest first.
inline constexpr std::array<std::string_view, 4> kKnownProtocolVersions = {"2025-11-25", "2025-06-18",
                                                                           "2025-03-26", "2024-11-05"};
bool known_protocol_version(std::string_view version);

}  // namespace vantorel::web
