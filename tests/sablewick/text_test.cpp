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
