#include "web/http/whatwg_url.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vantorel::web;

struct Case {
  std::string input;
  std::string href;  // empty: the text must not parse
};

std::string href_of(const std::string& input) {
  auto url = parse_whatwg_url(input);
  return url ? url->href() : std::string();
}

TEST(WhatwgUrl, SerialisesAsBrowsersDo) {
  const std::vector<Case> cases = {
      // Scheme and domain lower-cased, default port dropped, empty path "/".
      {"HTTP://EXAMPLE.COM", "http://example.com/"},
      {"http://LOCALHOST:1/x", "http://localhost:1/x"},
      {"http://localhost:7777", "http://localhost:7777/"},
      {"https://host:443/a", "https://host/a"},
      {"http://host:80/", "http://host/"},
      {"http://host:0080/", "http://host/"},
      {"ws://host:80/", "ws://host/"},
      {"wss://host:443/", "wss://host/"},
      {"ftp://host:21/", "ftp://host/"},
      {"http://host:443/", "http://host:443/"},
      {"http://host:/", "http://host/"},
      {"http://host:65535/", "http://host:65535/"},
      // Stripping and removal of white space and controls.
      {"  \t http://example.com/ \n\x01", "http://example.com/"},
      {"ht\ttp://ex\nam\rple.com/a\tb", "http://example.com/ab"},
      // Slashes: backslashes, missing or extra slashes after a special scheme.
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http:example.com/", "http://example.com/"},
      {"http:/example.com/", "http://example.com/"},
      {"http:////example.com/", "http://example.com/"},
      // Dot segments, also percent-encoded, in any case.
      {"http://a/b/c/./../../g", "http://a/g"},
      {"http://a/b/..", "http://a/"},
      {"http://a/b/.", "http://a/b/"},
      {"http://a/%2e%2E/b/%2e/c", "http://a/b/c"},
      {"http://a/../../..", "http://a/"},
      {"http://a/.hidden/..x", "http://a/.hidden/..x"},
      // Percent-encode sets of path, query, fragment and user information.
      {"http://a/b c<d>\"e`f{g}h^i", "http://a/b%20c%3Cd%3E%22e%60f%7Bg%7Dh%5Ei"},
      {"http://a/\xC3\xA4", "http://a/%C3%A4"},
      {"http://a/?q=b c&'x'<>\"`{}", "http://a/?q=b%20c&%27x%27%3C%3E%22`{}"},
      {"foo://a/?'x'", "foo://a/?'x'"},
      {"http://a/#f g<>\"`'", "http://a/#f%20g%3C%3E%22%60'"},
      {"http://a/?#", "http://a/?#"},
      {"http://a/%zz%41", "http://a/%zz%41"},
      {"http://us er:p@ss:w@host/", "http://us%20er:p%40ss%3Aw@host/"},
      {"http://user@host/", "http://user@host/"},
      {"http://:@host/", "http://host/"},
      {"http://@host/", "http://host/"},
      // Hosts: percent-decoding, IPv4 numbers in every form, IPv6 compression.
      {"http://ex%41mple.com/", "http://example.com/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0X7F000001/", "http://127.0.0.1/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://192.168.0.257/", ""},
      {"http://256.0.0.1/", ""},
      {"http://4294967296/", ""},
      {"http://1.2.3.4.5/", ""},
      {"http://1..2/", ""},
      {"http://foo.0x/", ""},
      {"http://08/", ""},
      {"http://1.2.3.4.5.foo/", "http://1.2.3.4.5.foo/"},
      {"http://0x7f.example/", "http://0x7f.example/"},
      {"http://example.com./", "http://example.com./"},
      {"http://[0:0:0:0:0:0:0:1]:8080/cb", "http://[::1]:8080/cb"},
      {"http://[::1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:2:0:3:0:4:0]/", "http://[1:0:2:0:3:0:4:0]/"},
      {"http://[0:0:1:0:0:0:1:0]/", "http://[0:0:1::1:0]/"},
      {"http://[ABCD:00EF::]/", "http://[abcd:ef::]/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[::]/", "http://[::]/"},
      // Other schemes: opaque host and path, kept as written.
      {"non-spec://Host:80/p/../q", "non-spec://Host:80/q"},
      {"non-spec://h", "non-spec://h"},
      {"non-spec:/p//q", "non-spec:/p//q"},
      {"non-spec:/.//p", "non-spec:/.//p"},
      {"mailto:Joe@Example.COM", "mailto:Joe@Example.COM"},
      {"javascript:alert(1) ?x", "javascript:alert(1)%20?x"},
      {"localhost:8080", "localhost:8080"},
      // file URLs.
      {"file:///tmp/x", "file:///tmp/x"},
      {"file://localhost/tmp/x", "file:///tmp/x"},
      {"file://HOST/share", "file://host/share"},
      {"file:/C|/x/../..", "file:///C:/"},
      {"file:x", "file:///x"},
      // Failures.
      {"", ""},
      {"/cb", ""},
      {"example.com", ""},
      {"1http://x/", ""},
      {"http://", ""},
      {"http:///", ""},
      {"http://user@/", ""},
      {"http://host:65536/", ""},
      {"http://host:8a/", ""},
      {"http://exa mple.com/", ""},
      {"http://a<b/", ""},
      {"http://a^b/", ""},
      {"http://%25/", ""},
      {"http://%00/", ""},
      {"http://a%2Fb/", ""},
      {"http://b\xC3\xBC"
       "cher.de/",
       ""},
      {"http://[::1/", ""},
      {"http://[1::2::3]/", ""},
      {"http://[g::1]/", ""},
      {"http://[1:2:3:4:5:6:7:8:9]/", ""},
      {"http://[::1.2.3.256]/", ""},
      {"http://[::01.2.3.4]/", ""},
      {"non-spec://a b/", ""},
      {"file://a:1/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(href_of(c.input), c.href) << c.input;
}

TEST(WhatwgUrl, ComponentAccessors) {
  auto url = parse_whatwg_url("HTTPS://User:Pw@Example.COM:8443/a/b?x=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->special());
  EXPECT_EQ(url->username(), "User");
  EXPECT_EQ(url->password(), "Pw");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->host_kind(), WhatwgUrl::HostKind::domain);
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "frag");

  auto v6 = parse_whatwg_url("http://[::1]:443");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host(), "[::1]");
  EXPECT_EQ(v6->host_kind(), WhatwgUrl::HostKind::ipv6);
  EXPECT_EQ(v6->port(), 443);
  EXPECT_EQ(v6->query(), std::nullopt);
  EXPECT_EQ(v6->fragment(), std::nullopt);

  auto v4 = parse_whatwg_url("http://127.1:80");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host_kind(), WhatwgUrl::HostKind::ipv4);
  EXPECT_EQ(v4->port(), std::nullopt);

  auto mail = parse_whatwg_url("mailto:x@y");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->special());
  EXPECT_EQ(mail->host(), std::nullopt);
  EXPECT_EQ(mail->path(), "x@y");

  auto empty_query = parse_whatwg_url("http://a/?");
  ASSERT_TRUE(empty_query);
  EXPECT_EQ(empty_query->query(), "");
}

TEST(WhatwgUrl, FailuresNameTheirCause) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"example.com", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://host:99999/", "invalid port number"},
      {"http://1.2.3.999/", "invalid IPv4 address"},
      {"http://[::g]/", "invalid IPv6 address"},
      {"http://a b/", "invalid domain character"},
      {"http://\xC3\xA9.example/", "invalid international domain name"},
  };
  for (const auto& [input, message] : cases) {
    auto url = parse_whatwg_url(input);
    ASSERT_FALSE(url) << input;
    EXPECT_EQ(url.error().message(), message) << input;
  }
}

TEST(WhatwgUrl, SetQueryReplacesTheQueryOnly) {
  auto url = parse_whatwg_url("http://h/p?old#f");
  ASSERT_TRUE(url);
  url->set_query("new=1");
  EXPECT_EQ(url->href(), "http://h/p?new=1#f");
  url->set_query(std::nullopt);
  EXPECT_EQ(url->href(), "http://h/p#f");
}

}  // namespace
