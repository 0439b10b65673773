/*
 * Checks how a registration body is accepted: which Content-Type values count as JSON, which two
 * members are decoded from an object, and the status and text of each refusal. The refusals are
 * tried in a fixed order: media type first, then JSON syntax, then the shape of the value.
 */
#include "web/oauth_as/register_request.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vantorel::web;

// The plain JSON media type, passed where a case needs the content-type check to succeed so that
// the body decides the outcome.
constexpr std::string_view kJson = "application/json";

TEST(RegisterRequest, JsonContentTypes) {
  // Type and subtype match case-insensitively, and a subtype ending in +json counts. Parameters
  // after a semicolon are allowed, even with spaces before it. Refused are: a missing or empty
  // header, a leading space, "+json" with nothing before the plus, a subtype that only starts or
  // ends with json, text after a space with no semicolon, and a parameter value with bytes above
  // 0x7f.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=UTF-8", true},
      {"application/json ; charset=utf-8", true},
      {"Application/JSON", true},
      {"application/vnd.api+json", true},
      {"application/merge-patch+JSON; x=1", true},
      {std::nullopt, false},
      {"", false},
      {"text/json", false},
      {"text/plain", false},
      {"application/x-www-form-urlencoded", false},
      {"application/+json", false},
      {"application/jsonx", false},
      {"application/json+xml", false},
      {"application/json x", false},
      {"application", false},
      {"application/", false},
      {" application/json", false},
      {"application/json; charset=\xC3\xA9", false},
  };
  for (const auto& [header, json] : cases) {
    // std::optional<std::string> does not convert to std::optional<std::string_view>, so the view
    // is built by hand. It points into the case, which outlives the call.
    const std::optional<std::string_view> h =
        header ? std::optional<std::string_view>(*header) : std::nullopt;
    EXPECT_EQ(is_json_content_type(h), json) << header.value_or("<none>");
  }
}

TEST(RegisterRequest, DecodesTheTwoMembers) {
  struct Case {
    std::string body;
    RegisterRequest expected;
  };
  // Duplicate redirect URIs are kept as given. Unknown members are ignored whatever their type. A
  // null client_name reads as absent, while an empty string stays an empty name. Surrounding
  // whitespace is allowed, and a missing member takes its default.
  const std::vector<Case> cases = {
      {R"({"redirect_uris":["http://localhost/cb","http://localhost/cb"],"client_name":"Tool"})",
       {{"http://localhost/cb", "http://localhost/cb"}, "Tool"}},
      {R"({"client_name":null,"grant_types":["x"],"token_endpoint_auth_method":7,"scope":null})",
       {{}, std::nullopt}},
      {R"(  {"redirect_uris":[], "client_name":""}  )", {{}, ""}},
      {"{}", {}},
  };
  for (const auto& c : cases) {
    auto r = decode_register_request(kJson, c.body);
    // Stops at the first failing case, since the dereference below is only valid on success.
    ASSERT_TRUE(r) << c.body << ": " << r.error().body;
    EXPECT_EQ(*r, c.expected) << c.body;
  }
}

TEST(RegisterRequest, RefusalsInTheirOrder) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    Refusal expected;
  };
  // 415 is for the media type, 400 for text that is not valid JSON, and 422 for valid JSON of the
  // wrong shape. The last two end in the decoder's message with the line and column where it
  // stopped: for example, column 17 for the 17-character body that ends after its colon.
  const std::string k415 = "Expected request with `Content-Type: application/json`";
  const std::string k400 = "Failed to parse the request body as JSON: ";
  const std::string k422 = "Failed to deserialize the JSON body into the target type: ";
  // The media type is judged before the body, so text that is not JSON under text/plain still gets
  // 415. A second redirect_uris member is refused even when both are empty.
  const std::vector<Case> cases = {
      {std::nullopt, "{}", {415, k415}},
      {"text/plain", "not json", {415, k415}},
      {"application/json", "", {400, k400 + "EOF while parsing a value at line 1 column 0"}},
      {"application/json",
       "{\"redirect_uris\":",
       {400, k400 + "EOF while parsing a value at line 1 column 17"}},
      {"application/json", "{} x", {400, k400 + "trailing characters at line 1 column 4"}},
      {"application/json",
       "{\"redirect_uris\":\"x\"",
       {400, k400 + "EOF while parsing an object at line 1 column 20"}},
      {"application/json",
       "\"text\"",
       {422, k422 + "invalid type: string \"text\", expected struct RegisterRequest at line 1 column 6"}},
      {"application/json",
       "null",
       {422, k422 + "invalid type: null, expected struct RegisterRequest at line 1 column 4"}},
      {"application/json",
       R"({"redirect_uris":"http://localhost/cb"})",
       {422, k422 + "invalid type: string \"http://localhost/cb\", expected a sequence at line 1 column 38"}},
      {"application/json",
       R"({"redirect_uris":null})",
       {422, k422 + "invalid type: null, expected a sequence at line 1 column 21"}},
      {"application/json",
       R"({"redirect_uris":[1]})",
       {422, k422 + "invalid type: integer `1`, expected a string at line 1 column 19"}},
      {"application/json",
       R"({"client_name":5})",
       {422, k422 + "invalid type: integer `5`, expected a string at line 1 column 16"}},
      {"application/json",
       R"({"redirect_uris":[],"redirect_uris":[]})",
       {422, k422 + "duplicate field `redirect_uris` at line 1 column 35"}},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> h =
        c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    auto r = decode_register_request(h, c.body);
    // Stops the case on an unexpected success, so error() below is only read from a failed result.
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.expected) << c.body;
  }
}

}  // namespace
