/*
 * Decides where a browser may be sent. Redirect URIs are compared byte for byte against the fixed
 * callbacks, or parsed with the WHATWG parser to test for a loopback http host; fragments are
 * found with the same parser. Return paths are judged as plain text without parsing.
 */
#include "web/oauth_as/redirect_rules.hpp"

#include "web/http/whatwg_url.hpp"

namespace vantorel::web {

bool is_allowed_redirect_uri(std::string_view uri) {
  for (const auto callback : kAssistantCallbacks)
    if (uri == callback) return true;
  const auto url = parse_whatwg_url(uri);
  if (!url || url->scheme() != "http") return false;
  const auto host = url->host();
  // The host is compared as the parser serialises it, so an IPv6 loopback is matched with its
  // brackets.
  return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

bool has_fragment(std::string_view uri) {
  const auto url = parse_whatwg_url(uri);
  return url && url->fragment().has_value();
}

bool is_safe_return_to(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // The bare root is accepted before the other checks.
  if (path == "/") return true;
  if (path.starts_with("//") || path.find("://") != std::string_view::npos) return false;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace vantorel::web
