// Small text helpers shared by the client and the server.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sablewick::text {

// Length of the well-formed UTF-8 sequence that starts at s[i] (i < s.size()), or 0 when none
// does: overlong forms, surrogates, code points past U+10FFFF and cut-off sequences are rejected.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// Decodes the code point at s[i] (i < s.size()) and advances i past it. A byte that starts no
// well-formed sequence reads as U+FFFD and is passed over alone, so that no caller steps past
// the end.
char32_t decode(std::string_view s, std::size_t& i);

// True when every byte belongs to a well-formed UTF-8 sequence.
bool is_valid_utf8(std::string_view s);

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

// The most bytes of a peer's text (the tracker's or Hub's answer, an MCP client's input) that one
// log value quotes: enough to see what went wrong, bounded whatever was sent. Error texts quote
// their peer whole; only the log line, read by people in a terminal or a log store, is cut.
inline constexpr std::size_t kQuoteLimit = 2048;

// The text itself when it holds at most `limit` bytes. Otherwise its longest start of at most
// `limit` bytes that does not split a UTF-8 sequence (a byte that starts none counts alone),
// followed by "…[cut, N bytes]" with N the whole length.
std::string capped(std::string_view s, std::size_t limit = kQuoteLimit);

// Lower-cases the ASCII letters A to Z only.
std::string ascii_lower(std::string_view s);

// Equal when compared with the ASCII letters A to Z lower-cased.
bool ascii_iequals(std::string_view a, std::string_view b);

// Removes spaces and tabs at both ends (HTTP's optional white space).
std::string_view trim_spaces_tabs(std::string_view s);

// A character of an HTTP token (RFC 9110), such as a header name or a media type: a letter, a
// digit or one of !#$%&'*+-.^_`|~.
bool is_token_char(char c);

// What an HTTP header value may hold: no line break or other control byte but tab.
bool is_header_value(std::string_view s);

// Only tab and the visible ASCII range with the space (0x20 to 0x7E).
bool is_visible_ascii(std::string_view s);

}  // namespace sablewick::text
