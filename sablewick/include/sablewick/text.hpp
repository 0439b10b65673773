// Small text helpers shared by the client and the server.
#pragma once

#include <string>
#include <string_view>

namespace sablewick::text {

// Decodes bytes as UTF-8, replacing every invalid or cut-off sequence (each maximal invalid
// subpart) with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes Unicode white space at both ends. The input must be valid UTF-8.
std::string_view trim(std::string_view s);

// True when the text is empty after trimming.
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

// Writes the text between double quotes with backslash, double quote and control characters
// escaped (\t, \r, \n, \0, otherwise \u{hex}), the form used to quote values in messages.
std::string debug_quote(std::string_view s);

// Lower-cases the ASCII letters A to Z only.
std::string ascii_lower(std::string_view s);

}  // namespace sablewick::text
