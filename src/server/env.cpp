/*
 * Reads environment variables as UTF-8 text, turning bad or missing values into the error texts
 * that start-up reports, and checks whether a text is an absolute URL. env_required builds on
 * env_text, and env_text quotes rejected bytes through quote_bytes. absolute_url_error does a
 * light parse: it finds the scheme, and only for the special schemes does it go on to check the
 * host and port.
 */
#include "server/env.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sablewick/text.hpp"

namespace vantorel::server {

using sablewick::Error;
using sablewick::unexpected;

namespace {

// The quoted form of raw bytes: valid UTF-8 runs escaped as in messages, other bytes as \xNN.
std::string quote_bytes(std::string_view s) {
  // Bytes from `run` up to `i` form a pending valid run that has not been written yet; `flush`
  // writes it out.
  std::string out = "\"";
  std::size_t run = 0, i = 0;
  auto flush = [&](std::size_t end) {
    if (end > run) {
      // Drops the first and last characters of debug_quote's text, its quotes, so that every run
      // lands inside the single pair of quotes added here.
      const std::string q = sablewick::text::debug_quote(s.substr(run, end - run));
      out.append(q, 1, q.size() - 2);
    }
  };
  while (i < s.size()) {
    const std::size_t len = sablewick::text::utf8_sequence_length(s, i);
    // A length of 0 marks a byte that starts no valid sequence. Valid sequences are only skipped
    // here and are written later as part of their run.
    if (len > 0) {
      i += len;
      continue;
    }
    flush(i);
    char hex[8];
    // For example, "ab", the byte 0xFF, then "c" gives "ab\xFFc" inside quotes. The 8-byte buffer
    // holds the four characters and the terminator.
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(s[i]));
    out += hex;
    run = ++i;
  }
  flush(i);
  out += '"';
  return out;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// An unset variable gives an empty optional, while a variable set to empty text gives a present
// empty string, so callers can tell the two apart.
sablewick::Expected<std::optional<std::string>, Error> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::optional<std::string>();
  const std::string_view text(value);
  if (!sablewick::text::is_valid_utf8(text))
    return unexpected(Error("environment variable was not valid unicode: " + quote_bytes(text)));
  return std::optional<std::string>(std::string(text));
}

sablewick::Expected<std::string, Error> env_required(const char* name) {
  auto value = env_text(name);
  if (!value) return unexpected(std::move(value).error());
  // The outer layer carries the UTF-8 error; the inner empty optional means the variable is unset.
  if (!*value) return unexpected(Error("environment variable not found"));
  return std::move(**value);
}

std::optional<std::string> absolute_url_error(std::string_view text) {
  // The URL standard strips leading and trailing C0 controls and spaces and drops tabs and
  // line breaks anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string s;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  // "example.com/x" has no colon and is refused, while "localhost:8080" reads as scheme
  // "localhost" and passes as a non-special URL.
  const auto colon = s.find(':');
  const bool scheme_ok =
      colon != std::string::npos && colon > 0 && ascii_alpha(s[0]) &&
      std::all_of(s.begin() + 1, s.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.';
      });
  if (!scheme_ok) return "relative URL without a base";

  // The scheme is compared in lower case, so "HTTPS:" also counts as special.
  const std::string scheme = sablewick::text::ascii_lower(std::string_view(s).substr(0, colon));
  const bool special = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
                       scheme == "ftp";
  if (!special) return std::nullopt;  // "file" and the other schemes need no host here

  // Any run of slashes or backslashes after the colon is skipped, so "https:host" and
  // "https:\\host" reach the same authority.
  std::string_view rest = std::string_view(s).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);

  std::string_view host = authority, port;
  // "[::1]:8080" gives the host "[::1]" and the port "8080". Only hex digits, colons and dots may
  // stand inside the brackets, and only ':' may follow ']'.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return "invalid IPv6 address";
    host = authority.substr(0, close + 1);
    const std::string_view inner = host.substr(1, host.size() - 2);
    if (inner.empty() || inner.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
      return "invalid IPv6 address";
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return "invalid IPv6 address";
      port = after.substr(1);
    }
  } else if (const auto pc = authority.find(':'); pc != std::string_view::npos) {
    host = authority.substr(0, pc);
    port = authority.substr(pc + 1);
  }
  if (host.empty()) return "empty host";
  // A bracketed host was already checked above, so the character test only refuses hosts that do
  // not start with '['.
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      if (host.front() != '[') return "invalid domain character";
  }
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), ascii_digit) ||
        std::stoul(std::string(port)) > 65535)
      return "invalid port number";
  }
  return std::nullopt;
}

}  // namespace vantorel::server
