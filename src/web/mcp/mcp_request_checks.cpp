/*
 * Splits "host[:port]" text into host and optional port with read_host_port, which reads both the
 * Host header and each allow-list entry, so the two are compared in the same form. Origins are
 * parsed by the WHATWG URL parser on both sides. Accept values are walked range by range, and a
 * q=0 parameter refuses only its own range. Protocol versions are looked up in the fixed list.
 * Nothing here keeps state between calls.
 */
#include "web/mcp/mcp_request_checks.hpp"

#include <algorithm>
#include <charconv>

#include "sablewick/text.hpp"
#include "web/http/whatwg_url.hpp"

namespace vantorel::web {

namespace text = sablewick::text;

namespace {

// A "host[:port]" text: the host without IPv6 brackets, and the port when one is written.
struct HostPort {
  std::string_view host;
  std::optional<std::uint16_t> port;
};

// from_chars must take every digit: an empty text, trailing characters ("80x") or a value above
// 65535 all give none.
std::optional<std::uint16_t> read_port(std::string_view digits) {
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return port;
}

std::optional<HostPort> read_host_port(std::string_view value) {
  HostPort out;
  std::string_view rest;
  // "[::1]:8443" gives host "::1" and rest ":8443"; with no ']' the value is refused.
  if (value.starts_with('[')) {
    const auto close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = value.substr(1, close - 1);
    rest = value.substr(close + 1);
  } else if (std::count(value.begin(), value.end(), ':') > 1) {
    out.host = value;  // an IPv6 address written without brackets, and no port
  } else {
    // "example.com:80" gives host "example.com" and rest ":80"; a trailing "example.com:" leaves
    // an empty port, which is refused.
    const auto colon = value.find(':');
    out.host = value.substr(0, colon);
    if (colon != std::string_view::npos) rest = value.substr(colon);
  }
  if (out.host.empty()) return std::nullopt;
  if (!rest.empty()) {
    // Text after the closing bracket that is not a port, as in "[::1]x", is refused.
    if (rest.front() != ':') return std::nullopt;
    out.port = read_port(rest.substr(1));
    if (!out.port) return std::nullopt;
  }
  return out;
}

// The media type of a header value, without parameters and white space.
std::string_view media_type_of(std::string_view value) {
  return text::trim_spaces_tabs(value.substr(0, value.find(';')));
}

// A media range's parameters name q=0 (the range is refused).
bool refused_by_quality(std::string_view params) {
  // The first q parameter decides; a value made of only '0' and '.', such as "0" or "0.000",
  // refuses the range, while "0.5" does not.
  while (!params.empty()) {
    const auto semicolon = params.find(';');
    const std::string_view param = text::trim_spaces_tabs(params.substr(0, semicolon));
    params = semicolon == std::string_view::npos ? std::string_view() : params.substr(semicolon + 1);
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
    const std::string_view value = param.substr(2);
    return !value.empty() && value.find_first_not_of("0.") == std::string_view::npos;
  }
  return false;
}

}  // namespace

std::vector<std::string> allowed_hosts(std::string_view public_base_url) {
  // The loopback names are listed even when the public base URL does not parse.
  std::vector<std::string> hosts = {"localhost", "127.0.0.1", "::1"};
  auto url = parse_whatwg_url(public_base_url);
  if (!url) return hosts;
  const std::optional<std::string> host = url->host();
  if (!host || host->empty()) return hosts;
  std::string entry = *host;
  if (url->port()) entry += ":" + std::to_string(*url->port());
  hosts.push_back(std::move(entry));
  return hosts;
}

bool host_allowed(const std::vector<std::string>& allowed, std::string_view host) {
  const auto given = read_host_port(host);
  if (!given) return false;
  return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& entry) {
    // Entries are read again on each call; an entry that does not read as host and port matches
    // nothing.
    const auto wanted = read_host_port(entry);
    return wanted && text::ascii_iequals(wanted->host, given->host) &&
           (!wanted->port || wanted->port == given->port);
  });
}

std::optional<AllowedOrigin> allowed_origin(std::string_view public_base_url) {
  auto url = parse_whatwg_url(public_base_url);
  if (!url || !url->host()) return std::nullopt;
  return AllowedOrigin{url->scheme(), *url->host(), url->port()};
}

bool origin_allowed(const std::optional<AllowedOrigin>& allowed, std::string_view origin) {
  if (!allowed) return false;
  // The parser lower-cases scheme and host and drops a default port, as it did for the entry.
  auto url = parse_whatwg_url(origin);
  if (!url) return false;
  const std::optional<std::string> host = url->host();
  // Ports compare as optionals, so an origin on the default port matches only an entry without
  // one.
  return url->scheme() == allowed->scheme && host && text::ascii_iequals(*host, allowed->host) &&
         url->port() == allowed->port;
}

bool accepts(std::string_view accept, std::string_view media_type) {
  const std::string_view type = media_type.substr(0, media_type.find('/') + 1);  // "text/"
  while (true) {
    const auto comma = accept.find(',');
    const std::string_view item = accept.substr(0, comma);
    const auto semicolon = item.find(';');
    const std::string_view range = text::trim_spaces_tabs(item.substr(0, semicolon));
    const bool matches = text::ascii_iequals(range, media_type) || range == "*/*" ||
                         (range.size() == type.size() + 1 && range.ends_with('*') &&
                          text::ascii_iequals(range.substr(0, type.size()), type));
    if (matches && !(semicolon != std::string_view::npos && refused_by_quality(item.substr(semicolon + 1))))
      return true;
    if (comma == std::string_view::npos) return false;
    accept.remove_prefix(comma + 1);
  }
}

bool is_application_json(std::string_view content_type) {
  return text::ascii_iequals(media_type_of(content_type), "application/json");
}

bool known_protocol_version(std::string_view version) {
  // The comparison is exact and case-sensitive.
  return std::find(kKnownProtocolVersions.begin(), kKnownProtocolVersions.end(), version) !=
         kKnownProtocolVersions.end();
}

}  // namespace vantorel::web
