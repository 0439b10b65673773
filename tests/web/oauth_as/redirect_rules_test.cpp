/*
 * Tables of inputs and expected verdicts for two URL checks: which redirect URIs a client may use,
 * and which return_to values count as local paths. Each row is checked on its own, and the failure
 * message names the input.
 */
#include "web/oauth_as/redirect_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vantorel::web;

TEST(AllowedRedirectUri, FixedCallbacksAndHttpLoopback) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://claude.ai/api/mcp/auth_callback", true},
      {"https://claude.com/api/mcp/auth_callback", true},
      {"https://claude.ai/api/mcp/auth_callback/", false},
      {"https://claude.ai/api/mcp/auth_callback?x=1", false},
      {"https://claude.ai/api/mcp/auth_callback#f", false},
      {"https://claude.ai:443/api/mcp/auth_callback", false},
      {"https://Claude.ai/api/mcp/auth_callback", false},
      {"HTTPS://claude.com/api/mcp/auth_callback", false},
      {"https://claude.ai/api/mcp/other", false},
      {"http://claude.ai/api/mcp/auth_callback", false},
      {"http://localhost:33418/callback", true},
      {"http://127.0.0.1/cb", true},
      {"http://LOCALHOST:1/x", true},
      {"http://127.1/", true},
      {"http://0x7f.0.0.1/", true},
      {"http://2130706433/", true},
      {"http://[::1]:8080/cb", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://user:pw@localhost/cb?q=1#f", true},
      {"  http://localhost/cb", true},
      {"https://localhost/cb", false},
      {"https://127.0.0.1/cb", false},
      {"http://localhost.example/", false},
      {"http://localhost.evil.example/cb", false},
      {"http://127.0.0.2/cb", false},
      {"http://[::2]/cb", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://localhost@evil.example/", false},
      {"http://evil.example#@localhost/", false},
      {"/cb", false},
      {"localhost:8080/cb", false},
      {"", false},
      {"ws://localhost/", false},
      // Only the scheme and the host are looked at: the parser drops or encodes control bytes
      // elsewhere, and a browser is only ever sent to its serialisation. In the host they are
      // forbidden.
      {"http://localhost/c\tb", true},
      {"http://localhost/cb\n", true},
      {"\x01http://localhost/cb", true},
      {"http://localhost/c\x01?q=\x7f#\x1f", true},
      {"http://local\x01host/cb", false},
      {"http://localhost\x7f/cb", false},
  };
  // The URI is streamed into the message so that a failing row can be found among the forty.
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(is_allowed_redirect_uri(uri), allowed) << uri;
}

TEST(SafeReturnTo, LocalPathsOnly) {
  // Only a path that starts with a single slash passes. A second slash or a backslash right after
  // it, or "://" anywhere, is refused, so an unencoded URL in the query fails while a
  // percent-encoded one passes. Control bytes, including NUL and DEL, are refused, while bytes
  // above 0x7f pass. The NUL row is built with an explicit length so that the byte survives.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/", true},
      {"/admin", true},
      {"/authorize?client_id=a&redirect_uri=http%3A%2F%2Flocalhost%2Fcb", true},
      {"", false},
      {"admin", false},
      {"https://evil.example/", false},
      {"//evil.example/", false},
      {"/authorize?redirect_uri=http://localhost/cb", false},
      {"/x://y", false},
      // Browsers drop tabs and line breaks and read a backslash as "/": each of these would leave
      // the site.
      {"/\\evil.example", false},
      {"/\t/evil.example", false},
      {"/\n/evil.example", false},
      {"/admin\r\nSet-Cookie: x=y", false},
      {std::string("/a\0b", 4), false},
      {"/a\x7f", false},
      {"/caf\xC3\xA9", true},
  };
  // A path holding NUL would cut the message short; the row's verdict is still checked in full.
  for (const auto& [path, safe] : cases) EXPECT_EQ(is_safe_return_to(path), safe) << path;
}

}  // namespace
