// The configuration of the http transport read from a given environment: defaults, the rules of
// the optional variables, and every failure text in the order the variables are checked.
#include "web/mod/service_config.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using sablewick::Error;
using vantorel::web::EnvLookup;
using vantorel::web::read_service_config;

// 32 bytes of 0x01, and 16 bytes, in standard base64.
constexpr const char* kKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
constexpr const char* kShortKey = "AQEBAQEBAQEBAQEBAQEBAQ==";
// One byte too many: refused, not cut to 32.
constexpr const char* kLongKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB";
// A value that the environment reader finds not to be UTF-8.
constexpr const char* kNotUnicode = "\xff";

using Env = std::map<std::string, std::string>;

// Sets every required variable and no optional one, so reading it gives the defaults; each failure
// case starts from this map and removes or replaces one or two entries.
Env complete_env() {
  return {{"YOUTRACK_BASE_URL", "https://tracker.example.com/"},
          {"VTR_PUBLIC_BASE_URL", "https://mcp.example.com"},
          {"VTR_MASTER_KEY", kKey},
          {"VTR_SESSION_KEY", kKey},
          {"VTR_HUB_ISSUER", "https://hub.example.com/hub"},
          {"VTR_HUB_CLIENT_ID", "client-1"}};
}

// Wraps a fixed map as an EnvLookup, so the tests never read the process environment; the lambda
// owns its own copy of the map.
EnvLookup lookup(Env env) {
  return [env = std::move(env)](const char* name) -> sablewick::Expected<std::optional<std::string>, Error> {
    auto it = env.find(name);
    // An absent name is a success with no value; for required variables the reader turns it into
    // the cause "environment variable not found", as the failure cases expect.
    if (it == env.end()) return std::optional<std::string>();
    // The match is by content, so any variable set to kNotUnicode fails its lookup with this exact
    // text, which the failure cases expect as a cause.
    if (it->second == kNotUnicode)
      return sablewick::unexpected(Error("environment variable was not valid unicode"));
    return std::optional<std::string>(it->second);
  };
}

// Takes the map by value and returns the changed copy, so base stays untouched across cases;
// nullopt removes the name, and nesting two calls removes two names.
Env with(Env env, const std::string& name, std::optional<std::string> value) {
  if (value) {
    env[name] = *value;
  } else {
    env.erase(name);
  }
  return env;
}

// Only required values are set, so the bind address, database URL and scopes take their defaults
// and the two optional Hub values stay empty.
TEST(ServiceConfig, RequiredOnlyGivesTheDefaults) {
  auto config = read_service_config(lookup(complete_env()));
  ASSERT_TRUE(config) << config.error().report();
  EXPECT_EQ(config->youtrack_base_url, "https://tracker.example.com/");  // kept as given
  EXPECT_EQ(config->public_base_url, "https://mcp.example.com");
  EXPECT_EQ(config->bind_addr, "0.0.0.0:8080");
  EXPECT_EQ(config->database_url, "sqlite://vantorel.db");
  EXPECT_EQ(config->hub_scopes, std::vector<std::string>{"offline_access"});
  EXPECT_EQ(config->hub_client_secret, std::nullopt);
  EXPECT_EQ(config->admin_hub_login, std::nullopt);
  EXPECT_EQ(config->hub_issuer, "https://hub.example.com/hub");
  EXPECT_EQ(config->hub_client_id, "client-1");
  // The keys hold decoded bytes, and kKey is 32 bytes of 0x01, so the first and the last index
  // both read 1.
  EXPECT_EQ(config->master_key[0], 1);
  EXPECT_EQ(config->session_key[31], 1);
}

TEST(ServiceConfig, OptionalValuesAndTheirRules) {
  Env env = complete_env();
  env["VTR_PUBLIC_BASE_URL"] = "https://mcp.example.com/base//";
  // The scope is split on runs of whitespace, including the tab and the no-break space U+00A0, and
  // edge blanks are dropped, which gives three scopes.
  env["VTR_HUB_SCOPE"] = "  offline_access \t YouTrack\u00a0Hub  ";
  // The client secret keeps its spaces, while a login of only blanks below counts as absent.
  env["VTR_HUB_CLIENT_SECRET"] = " s3cret ";
  env["VTR_ADMIN_HUB_LOGIN"] = "   ";
  env["VTR_BIND_ADDR"] = "";
  // An unreadable optional value falls back to its default instead of failing, unlike a required
  // one.
  env["VTR_DATABASE_URL"] = kNotUnicode;
  // Whitespace around the key is trimmed before decoding, since the read still succeeds.
  env["VTR_MASTER_KEY"] = std::string("\n  ") + kKey + " \n";
  auto config = read_service_config(lookup(env));
  ASSERT_TRUE(config) << config.error().report();
  // Trailing slashes are stripped from public_base_url, while hub_public_base_url keeps the raw
  // value.
  EXPECT_EQ(config->public_base_url, "https://mcp.example.com/base");
  EXPECT_EQ(config->hub_public_base_url, "https://mcp.example.com/base//");
  EXPECT_EQ(config->hub_scopes, (std::vector<std::string>{"offline_access", "YouTrack", "Hub"}));
  EXPECT_EQ(config->hub_client_secret, " s3cret ");
  EXPECT_EQ(config->admin_hub_login, std::nullopt);
  EXPECT_EQ(config->bind_addr, "");                         // empty is a value too
  EXPECT_EQ(config->database_url, "sqlite://vantorel.db");  // not UTF-8: the default
  // A scope of only blanks yields no tokens, so the default single scope is used.
  auto blank_scope = read_service_config(lookup(with(env, "VTR_HUB_SCOPE", " \t ")));
  ASSERT_TRUE(blank_scope);
  EXPECT_EQ(blank_scope->hub_scopes, std::vector<std::string>{"offline_access"});
}

// Each case breaks the base so the earliest failing check decides the error; where two variables
// are removed, the error names the one checked first, fixing the order as tracker URL, public URL,
// master key, session key, Hub issuer, client id.
TEST(ServiceConfig, FailureTextsInTheirOrder) {
  struct Case {
    Env env;
    std::string text;
    std::vector<std::string> causes;
  };
  const Env base = complete_env();
  // The key cases show that padding is required, that an empty key decodes to 0 bytes instead of
  // failing as base64, and that a 33-byte key is refused rather than cut; length errors carry no
  // causes.
  const Case cases[] = {
      // YOUTRACK_BASE_URL first of all.
      {with(with(base, "YOUTRACK_BASE_URL", std::nullopt), "VTR_MASTER_KEY", std::nullopt),
       "YOUTRACK_BASE_URL environment variable is required",
       {"environment variable not found"}},
      {with(base, "YOUTRACK_BASE_URL", kNotUnicode),
       "YOUTRACK_BASE_URL environment variable is required",
       {"environment variable was not valid unicode"}},
      {with(base, "YOUTRACK_BASE_URL", "tracker.example.com"),
       "YOUTRACK_BASE_URL is not a valid URL: tracker.example.com",
       {"relative URL without a base"}},
      {with(base, "VTR_PUBLIC_BASE_URL", std::nullopt),
       "VTR_PUBLIC_BASE_URL environment variable is required",
       {"environment variable not found"}},
      {with(base, "VTR_PUBLIC_BASE_URL", "/mcp"),
       "VTR_PUBLIC_BASE_URL is not a valid URL: /mcp",
       {"relative URL without a base"}},
      // The master key before the Hub settings.
      {with(with(base, "VTR_MASTER_KEY", std::nullopt), "VTR_HUB_ISSUER", std::nullopt),
       "VTR_MASTER_KEY environment variable is required",
       {"environment variable not found"}},
      {with(base, "VTR_MASTER_KEY", "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE"),
       "VTR_MASTER_KEY is not valid base64",
       {"Invalid padding"}},
      {with(base, "VTR_MASTER_KEY", kShortKey), "master key must decode to 32 bytes, got 16", {}},
      {with(base, "VTR_MASTER_KEY", ""), "master key must decode to 32 bytes, got 0", {}},
      {with(base, "VTR_MASTER_KEY", kLongKey), "master key must decode to 32 bytes, got 33", {}},
      {with(base, "VTR_SESSION_KEY", std::nullopt),
       "VTR_SESSION_KEY environment variable is required",
       {"environment variable not found"}},
      {with(base, "VTR_SESSION_KEY", "not base64!"),
       "VTR_SESSION_KEY is not valid base64",
       {"Invalid symbol 32, offset 3."}},
      {with(base, "VTR_SESSION_KEY", kShortKey), "session key must decode to 32 bytes, got 16", {}},
      {with(base, "VTR_SESSION_KEY", kLongKey), "session key must decode to 32 bytes, got 33", {}},
      {with(with(base, "VTR_HUB_ISSUER", std::nullopt), "VTR_HUB_CLIENT_ID", std::nullopt),
       "VTR_HUB_ISSUER environment variable is required",
       {"environment variable not found"}},
      {with(base, "VTR_HUB_CLIENT_ID", kNotUnicode),
       "VTR_HUB_CLIENT_ID environment variable is required",
       {"environment variable was not valid unicode"}},
  };
  // ASSERT_FALSE stops the test at the first case that unexpectedly succeeds, and the streamed
  // text names that case.
  for (const Case& c : cases) {
    auto config = read_service_config(lookup(c.env));
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().message(), c.text);
    // The whole causes vector is compared, so its order and its length both count.
    EXPECT_EQ(config.error().causes(), c.causes) << c.text;
  }
}

}  // namespace
