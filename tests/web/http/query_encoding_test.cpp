#include "web/http/query_encoding.hpp"

#include <gtest/gtest.h>

#include "web/http/url_joining.hpp"

namespace {

using namespace vantorel::web;

TEST(FormUrlencode, KeepsOnlyItsSafeBytes) {
  EXPECT_EQ(form_urlencode("azAZ09*-._"), "azAZ09*-._");
  EXPECT_EQ(form_urlencode("a b&c=d+e"), "a+b%26c%3Dd%2Be");
  EXPECT_EQ(form_urlencode("~/?#%'"), "%7E%2F%3F%23%25%27");
  EXPECT_EQ(form_urlencode("\xC3\xA4\n"), "%C3%A4%0A");
  EXPECT_EQ(form_urlencode(""), "");
}

TEST(PercentEncodeComponent, KeepsTheUnreservedCharacters) {
  EXPECT_EQ(percent_encode_component("azAZ09-._~"), "azAZ09-._~");
  EXPECT_EQ(percent_encode_component("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(percent_encode_component("*+\xC3\xA9"), "%2A%2B%C3%A9");
}

TEST(AppendQueryPairs, ParsedUrlsAreReserialised) {
  const std::optional<std::string> state = "a b&c";
  const std::optional<std::string> none;
  struct Case {
    std::string url;
    std::string expected;
  };
  // Each URL gets error=access_denied and the state above.
  const std::vector<Case> cases = {
      {"http://localhost:1234/cb", "http://localhost:1234/cb?error=access_denied&state=a+b%26c"},
      {"http://localhost:7777", "http://localhost:7777/?error=access_denied&state=a+b%26c"},
      {"http://localhost:1234/cb?x=1", "http://localhost:1234/cb?x=1&error=access_denied&state=a+b%26c"},
      {"http://localhost/cb?", "http://localhost/cb?error=access_denied&state=a+b%26c"},
      {"http://localhost/cb#frag", "http://localhost/cb?error=access_denied&state=a+b%26c#frag"},
      {"HTTP://LOCALHOST:80/cb", "http://localhost/cb?error=access_denied&state=a+b%26c"},
      {"http://127.1/", "http://127.0.0.1/?error=access_denied&state=a+b%26c"},
      {"https://claude.ai/api/mcp/auth_callback",
       "https://claude.ai/api/mcp/auth_callback?error=access_denied&state=a+b%26c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(append_query_pairs(c.url, {{"error", "access_denied"}, {"state", state}}), c.expected) << c.url;

  // An absent pair is skipped, the order of the others kept.
  EXPECT_EQ(append_query_pairs("http://localhost/cb", {{"state", none}, {"code", std::string("abc")}}),
            "http://localhost/cb?code=abc");
  EXPECT_EQ(append_query_pairs("http://localhost/cb", {{"b", "2"}, {"a", "1"}}),
            "http://localhost/cb?b=2&a=1");
}

TEST(AppendQueryPairs, OtherTextsKeepTheirForm) {
  const std::optional<std::string> none;
  EXPECT_EQ(append_query_pairs("not a url", {{"error", "x y"}}), "not a url?error=x%20y");
  EXPECT_EQ(append_query_pairs("/cb?x=1", {{"error", "e"}, {"state", "s/t"}}), "/cb?x=1&error=e&state=s%2Ft");
  EXPECT_EQ(append_query_pairs("cb#a?b", {{"error", "e"}}), "cb#a?b&error=e");
  EXPECT_EQ(append_query_pairs("/cb", {{"error", "e"}, {"state", none}}), "/cb?error=e");
}

TEST(UrlJoining, ExactlyOneSlashBetween) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"https://svc.example", "authorize", "https://svc.example/authorize"},
      {"https://svc.example/", ".well-known/oauth-protected-resource",
       "https://svc.example/.well-known/oauth-protected-resource"},
      {"https://svc.example/base///", "//token", "https://svc.example/base/token"},
      {"https://hub.example/hub///", "//api/rest/users/me", "https://hub.example/hub/api/rest/users/me"},
      {"", "x", "/x"},
      {"///", "", "/"},
  };
  for (const auto& [base, path, expected] : cases) {
    EXPECT_EQ(public_url(base, path), expected) << base << " + " << path;
    EXPECT_EQ(hub_url(base, path), expected) << base << " + " << path;
  }
}

}  // namespace
