#include "sablewick/text.hpp"

#include <gtest/gtest.h>

namespace text = sablewick::text;

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // cut-off three-byte sequence
      {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: every byte invalid
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::utf8_lossy(c.in), c.out) << c.in;
    // The check and the decoder share one notion of well-formed.
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(text::trim(" \t\n x y \xE3\x80\x80\xC2\x85"), "x y");
  EXPECT_EQ(text::trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not white space
  EXPECT_TRUE(text::is_blank("\xC2\xA0 \xE2\x80\xA8"));
  EXPECT_FALSE(text::is_blank("."));
  // A cut-off sequence whose first bytes look like U+0085 is no white space (nor read past).
  EXPECT_EQ(text::trim(" \xE2\x85"), "\xE2\x85");
  EXPECT_FALSE(text::is_blank("\xE2\x85"));
}

TEST(DebugQuote, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(text::debug_quote(""), "\"\"");
  EXPECT_EQ(text::debug_quote("a\"b\\c\n\x01\x7f" "\xC3\xA9"), "\"a\\\"b\\\\c\\n\\u{1}\\u{7f}\xC3\xA9\"");
}

// What an error text or a log value quotes of a peer's text: short texts whole, long ones cut
// between two UTF-8 sequences and marked with their whole length.
TEST(Capped, KeepsShortTextsWholeAndCutsLongOnesBetweenSequences) {
  const std::string at_limit(text::kQuoteLimit, 'a');
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  } cases[] = {
      {"", text::kQuoteLimit, ""},
      {"line1\nline2", text::kQuoteLimit, "line1\nline2"},
      {at_limit, text::kQuoteLimit, at_limit},
      {at_limit + "b", text::kQuoteLimit, at_limit + "\xE2\x80\xA6[cut, 2049 bytes]"},
      {"abcdef", 3, "abc\xE2\x80\xA6[cut, 6 bytes]"},
      // A sequence that would cross the limit is left out whole.
      {"ab\xC3\xA9z", 3, "ab\xE2\x80\xA6[cut, 5 bytes]"},
      {"ab\xF0\x9F\x98\x80", 5, "ab\xE2\x80\xA6[cut, 6 bytes]"},
      {"ab\xF0\x9F\x98\x80z", 6, "ab\xF0\x9F\x98\x80\xE2\x80\xA6[cut, 7 bytes]"},
      // A byte that starts no sequence counts alone.
      {"ab\xFF\xFF\xFF", 3, "ab\xFF\xE2\x80\xA6[cut, 5 bytes]"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::capped(c.in, c.limit), c.out) << c.in.substr(0, 20);
}
