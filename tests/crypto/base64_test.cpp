/*
 * Checks the standard and URL-safe Base64 decoders against a table of inputs, each with its exact
 * decoded bytes or its exact error text, then round-trips both encoders over every length from 0
 * to 69 bytes. The table shows the standard decoder demanding '=' padding to a multiple of four,
 * while the URL-safe one takes only unpadded text in its own alphabet.
 */
#include "crypto/base64.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vantorel::crypto;

// One decoder call: which of the two decoders runs, its input, and whether it must fail.
struct Case {
  bool url_safe;
  std::string input;
  std::string expected;  // the decoded bytes, or the error text when `fails`
  bool fails;
};

std::string as_text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// An error names the offending byte value and its offset: "TWFu\n" fails with symbol 10 at offset
// 4, its line feed. A final symbol whose unused low bits are not zero, as the R of "TR==", is
// reported as an invalid last symbol.
TEST(Base64Decode, CasesOfBothDecoders) {
  const std::vector<Case> cases = {
      // Standard alphabet, canonical padding.
      {false, "", "", false},
      {false, "TWFu", "Man", false},
      {false, "TWE=", "Ma", false},
      {false, "TQ==", "M", false},
      {false, "+/+/", "\xfb\xff\xbf", false},
      {false, "TQ", "Invalid padding", true},
      {false, "TWE", "Invalid padding", true},
      {false, "TQ=", "Invalid padding", true},
      {false, "TWFu\n", "Invalid symbol 10, offset 4.", true},
      {false, "TW\r\nFu", "Invalid symbol 13, offset 2.", true},
      {false, "TW Fu", "Invalid symbol 32, offset 2.", true},
      {false, "TWFu-_==", "Invalid symbol 45, offset 4.", true},
      {false, "T", "Invalid input length: 1", true},
      {false, "TWFuT", "Invalid input length: 5", true},
      {false, "=", "Invalid symbol 61, offset 0.", true},
      {false, "T===", "Invalid symbol 61, offset 1.", true},
      {false, "TQ==TWFu", "Invalid symbol 61, offset 2.", true},
      {false, "TQ=a", "Invalid symbol 61, offset 2.", true},
      {false, "TR==", "Invalid last symbol 82, offset 1.", true},
      {false, "TWF=", "Invalid last symbol 70, offset 2.", true},
      // URL-safe alphabet, no padding.
      {true, "", "", false},
      {true, "-_-_", "\xfb\xff\xbf", false},
      {true, "TQ", "M", false},
      {true, "TWE", "Ma", false},
      {true, "TQ==", "Invalid padding", true},
      {true, "TWE=", "Invalid padding", true},
      {true, "+/+/", "Invalid symbol 43, offset 0.", true},
      {true, "TQ.TQ", "Invalid symbol 46, offset 2.", true},
      {true, "TR", "Invalid last symbol 82, offset 1.", true},
      {true, "T", "Invalid input length: 1", true},
  };
  for (const Case& c : cases) {
    auto r = c.url_safe ? base64url_decode(c.input) : base64_decode(c.input);
    if (c.fails) {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().message(), c.expected) << (c.url_safe ? "url " : "std ") << c.input;
    } else {
      ASSERT_TRUE(r) << c.input << ": " << r.error().message();
      EXPECT_EQ(as_text(*r), c.expected) << c.input;
    }
  }
}

TEST(Base64, EncodersRoundTripEveryLength) {
  Bytes data;
  // Lengths 0 to 69 bring every remainder modulo 3 many times over: the standard text must always
  // be a multiple of four long, and the URL-safe one must never hold '='.
  for (int n = 0; n < 70; ++n) {
    auto std_text = base64_encode(data);
    auto url_text = base64url_encode(data);
    EXPECT_EQ(std_text.size() % 4, 0u);
    EXPECT_EQ(url_text.find('='), std::string::npos);
    auto a = base64_decode(std_text);
    auto b = base64url_decode(url_text);
    ASSERT_TRUE(a && b) << n;
    EXPECT_EQ(*a, data);
    EXPECT_EQ(*b, data);
    // The byte is appended only after the checks, so the first round tests empty input. The cast
    // wraps modulo 256: n = 0 gives 250, n = 1 gives 287 - 256 = 31.
    data.push_back(static_cast<std::uint8_t>(n * 37 + 250));
  }
}

}  // namespace
