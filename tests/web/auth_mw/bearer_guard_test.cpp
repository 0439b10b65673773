// The reading of the bearer token from an Authorization header.
#include "web/auth_mw/bearer_guard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

using namespace vantorel::web;

// Only "Bearer" or "bearer" followed by whitespace is accepted, so other casings such as "BEARER",
// other schemes, and a prefix with no separator all give no token.
TEST(BearerToken, PrefixAndTrimming) {
  struct Case {
    const char* header;
    std::optional<std::string_view> token;
  };
  // Spaces and tabs around the token are trimmed but inner spaces are kept; an empty token, a
  // control byte or a non-ASCII byte gives no token.
  const Case cases[] = {
      {"Bearer abc", "abc"},           {"bearer abc", "abc"},
      {"Bearer \t abc \t", "abc"},     {"Bearer a b", "a b"},
      {"BEARER abc", std::nullopt},    {"Bearer", std::nullopt},
      {"Bearer   ", std::nullopt},     {"Bearerabc", std::nullopt},
      {"Basic abc", std::nullopt},     {"", std::nullopt},
      {"Bearer ab\x7f", std::nullopt}, {"Bearer \xc3\xa9", std::nullopt},
      {"Bearer a\nb", std::nullopt},
  };
  // The header is streamed after a mismatch so the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(bearer_token(c.header), c.token) << c.header;
}

}  // namespace
