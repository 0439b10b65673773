// The checks of an /mcp request before its session: the Host and Origin allow-lists, content
// negotiation and the protocol version.
#include "web/mcp/mcp_request_checks.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vantorel::web;

TEST(McpRequestChecks, AllowedHostsEndWithThePublicHost) {
  struct Case {
    const char* base;
    std::vector<std::string> hosts;
  };
  const std::vector<std::string> fixed = {"localhost", "127.0.0.1", "::1"};
  const auto plus = [&](std::string host) {
    auto all = fixed;
    all.push_back(std::move(host));
    return all;
  };
  const Case cases[] = {
      {"https://mcp.example.com", plus("mcp.example.com")},
      {"https://MCP.Example.com:8443/base/", plus("mcp.example.com:8443")},
      {"https://mcp.example.com:443", plus("mcp.example.com")},
      {"http://mcp.example.com:80/", plus("mcp.example.com")},
      {"http://[2001:DB8::1]:8080", plus("[2001:db8::1]:8080")},
      {"not a url", fixed},
      {"mailto:someone@example.com", fixed},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed_hosts(c.base), c.hosts) << c.base;
}

TEST(McpRequestChecks, HostAllowList) {
  const auto allowed = allowed_hosts("https://mcp.example.com:8443");
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LOCALHOST:3000", true},
      {"127.0.0.1:1", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"::1", true},
      {"mcp.example.com:8443", true},
      {"Mcp.Example.COM:8443", true},
      {"mcp.example.com", false},
      {"mcp.example.com:443", false},
      {"evil.example", false},
      {"localhost.evil.example", false},
      {"localhost:http", false},
      {"localhost:99999", false},
      {"[::1", false},
      {"", false},
      {"127.0.0.2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(host_allowed(allowed, c.host), c.allowed) << c.host;
}

TEST(McpRequestChecks, OriginAllowList) {
  const auto allowed = allowed_origin("https://mcp.example.com/base/");
  struct Case {
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"https://mcp.example.com", true},
      {"HTTPS://MCP.EXAMPLE.COM", true},
      {"https://mcp.example.com:443", true},
      {"https://mcp.example.com/", true},
      {"http://mcp.example.com", false},
      {"https://mcp.example.com:8443", false},
      {"https://evil.example", false},
      {"null", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(origin_allowed(allowed, c.origin), c.allowed) << c.origin;
  EXPECT_FALSE(origin_allowed(allowed_origin("not a url"), "https://mcp.example.com"));
}

TEST(McpRequestChecks, Accept) {
  struct Case {
    const char* accept;
    bool json;
    bool events;
  };
  const Case cases[] = {
      {"application/json, text/event-stream", true, true},
      {"text/event-stream;q=0.9,application/json", true, true},
      {"Application/JSON", true, false},
      {"*/*", true, true},
      {"text/*, application/*", true, true},
      {"application/json, text/event-stream;q=0", true, false},
      {"application/json;q=0.0", false, false},
      {"application/jsonx, text/event-streams", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accepts(c.accept, "application/json"), c.json) << c.accept;
    EXPECT_EQ(accepts(c.accept, "text/event-stream"), c.events) << c.accept;
  }
}

TEST(McpRequestChecks, ContentTypeAndProtocolVersion) {
  EXPECT_TRUE(is_application_json("application/json"));
  EXPECT_TRUE(is_application_json("Application/Json ; charset=utf-8"));
  EXPECT_FALSE(is_application_json("application/json-patch+json"));
  EXPECT_FALSE(is_application_json(""));
  for (const char* v : {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"})
    EXPECT_TRUE(known_protocol_version(v));
  for (const char* v : {"", "2025-11-26", "2025-11-25 "}) EXPECT_FALSE(known_protocol_version(v)) << v;
}

}  // namespace
