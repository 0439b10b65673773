// Absolute URLs read the way browsers read them (the WHATWG URL rules), for the decisions that
// must agree with what a browser or an OAuth client will do with the same text: which redirect
// URIs are loopback callbacks, how a redirect location is written back out, which Host and
// Origin values name the public base URL.
//
// Only absolute URLs are parsed (there is no base URL to resolve against). The parser covers
// the special schemes (http, https, ws, wss, ftp and file) and the generic form of every other
// scheme: the scheme is lower-cased; leading and trailing C0 controls and spaces are stripped and
// tabs and line breaks removed anywhere; a backslash reads as a slash in special URLs; the host
// is percent-decoded and lower-cased, refused when it holds a forbidden code point, and read as an
// IPv4 address when its last label is a number (decimal, octal or hex parts, fewer than four
// parts allowed, so "127.1" is 127.0.0.1) or as an IPv6 address between brackets; a default port
// is dropped; dot segments are resolved; path, query, fragment and user information are
// percent-encoded with their own sets; an empty path of a special URL becomes "/".
//
// Hosts outside ASCII (internationalised domain names) are refused as a parse failure: mapping
// them needs the Unicode IDNA tables, and every host this service has to judge or emit is ASCII.
// A host already in its ASCII form ("xn--" labels) is accepted as written, lower-cased; its
// Punycode is not checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"

namespace vantorel::web {

namespace detail {
class UrlParser;
}

class WhatwgUrl {
 public:
  enum class HostKind : std::uint8_t { none, domain, ipv4, ipv6, opaque, empty };

  const std::string& scheme() const { return scheme_; }
  // http, https, ws, wss, ftp and file.
  bool special() const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialised host: a domain lower-cased, an IPv4 address dotted-decimal, an IPv6 address
  // compressed between "[" and "]"; none for a URL without a host (for example "mailto:x").
  std::optional<std::string> host() const;
  HostKind host_kind() const { return host_kind_; }
  // The port written in the URL; none when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialised path ("/" for an empty path of a special URL).
  std::string path() const;
  // Query and fragment without their leading "?" and "#"; none when the URL has none, the
  // empty text when it has the bare separator.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // Replaces the query with text that is already encoded; none removes it.
  void set_query(std::optional<std::string> encoded_query) { query_ = std::move(encoded_query); }

  // The whole URL serialised.
  std::string href() const;

 private:
  friend class detail::UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::none;
  std::string host_;  // serialised
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;       // "mailto:x": the path is one text, not segments
  std::vector<std::string> path_;  // segments; for an opaque path, one item holding it whole
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses an absolute URL. The error names what was wrong ("relative URL without a base",
// "invalid port number", "invalid IPv4 address", ...) and is meant as the cause of a caller's
// own message.
sablewick::Expected<WhatwgUrl, sablewick::Error> parse_whatwg_url(std::string_view input);

}  // namespace vantorel::web
