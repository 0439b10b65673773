/*
 * Checks, decodes and repairs UTF-8 text, and offers small ASCII checks for tokens and header
 * values. The private scanner valid_sequence judges one sequence at a byte offset, including the
 * exact range allowed for the second byte. decode, utf8_sequence_length, is_valid_utf8, utf8_lossy
 * and capped all build on it, while trim and debug_quote walk the text through decode. On an
 * invalid sequence, decode yields U+FFFD and moves one byte, whereas utf8_lossy puts one
 * replacement in place of each maximal invalid subpart.
 */
#include "sablewick/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace sablewick::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid. On an invalid
// sequence `bad` receives the length of its maximal invalid subpart (at least 1).
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  // Bytes are read as unsigned so that comparisons such as c < 0x80 hold even where char is
  // signed.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t len;
  // lo and hi bound only the second byte: E0 and F0 exclude overlong forms, ED excludes surrogates
  // and F4 excludes values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, the overlong leads C0 and C1, and F5 to FF all fail here with bad = 1.
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      // bad counts the lead and the continuations accepted so far. For example, E2 82 followed by
      // 41 gives bad = 2, so the 41 is scanned again as a character of its own.
      bad = k;
      return 0;
    }
    const unsigned char t = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) {
      bad = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

char32_t decode(std::string_view s, std::size_t& i) {
  std::size_t bad = 0;
  const std::size_t len = valid_sequence(s, i, bad);
  if (len == 0) {
    // Only one byte is skipped, whatever bad says, so each byte of a broken sequence yields its
    // own U+FFFD.
    ++i;
    return U'\uFFFD';
  }
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead keeps 7, 5, 4 or 3 payload bits by length. For E2 82 AC this gives 0x02, then 0x82,
  // then 0x20AC.
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
  i += len;
  return cp;
}

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  std::size_t bad = 0;
  return valid_sequence(s, i, bad);
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    const std::size_t n = valid_sequence(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  std::size_t i = 0, run = 0, bad = 0;
  while (i < bytes.size()) {
    if (std::size_t n = valid_sequence(bytes, i, bad); n != 0) {
      i += n;
      continue;
    }
    // Nothing is built until the first fault. Input without faults takes the copy at the end
    // instead.
    if (out.empty()) out.reserve(bytes.size() + 8);
    out.append(bytes.substr(run, i - run));
    out.append(kReplacement);
    // The whole maximal subpart is skipped, so it costs a single replacement.
    i += bad;
    run = i;
  }
  // run stays 0 only when no fault was found, because after any fault it is at least 1.
  if (run == 0) return std::string(bytes);
  out.append(bytes.substr(run));
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_unicode_white_space(decode(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!is_unicode_white_space(decode(s, probe))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t c = decode(s, i);
    switch (c) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.append(s.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

std::string capped(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return std::string(s);
  std::size_t end = 0;
  while (end < s.size()) {
    // An invalid byte counts as one so the loop always advances. A character that would cross
    // limit is dropped whole rather than split.
    const std::size_t n = std::max<std::size_t>(utf8_sequence_length(s, end), 1);
    if (end + n > limit) break;
    end += n;
  }
  std::string out(s.substr(0, end));
  out += "\xE2\x80\xA6[cut, ";  // U+2026, the horizontal ellipsis
  out += std::to_string(s.size());
  out += " bytes]";
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Only A to Z are folded; bytes from 0x80 up must match exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim_spaces_tabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // Besides letters and digits, only these fifteen symbols count.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_header_value(std::string_view s) {
  for (const unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool is_visible_ascii(std::string_view s) {
  for (const unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

}  // namespace sablewick::text
