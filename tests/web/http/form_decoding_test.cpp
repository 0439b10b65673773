/*
 * Tests for the URL-encoded decoder behind the query strings and form bodies of the OAuth and
 * admin routes. decode_urlencoded turns a raw string into a typed struct or an error text.
 * decode_query and decode_form_body wrap it and turn a failure into a Refusal with a status and a
 * message; the form path checks the content type first. The cases pin down percent and plus
 * decoding, duplicate and missing members, integer parsing, and the exact error strings the routes
 * send back.
 */
#include "web/http/form_decoding.hpp"

#include <gtest/gtest.h>

#include "web/admin/admin_forms.hpp"
#include "web/admin/sign_in_start.hpp"
#include "web/oauth_as/oauth_requests.hpp"

namespace {

using namespace vantorel::web;

// Reduces a decode result to its error text, or to a fixed marker when it decoded, so either
// outcome compares with one string.
std::string fault_of(const auto& result) {
  return result ? std::string("<decoded>") : result.error();
}

TEST(FormDecoding, AuthorizeQueryMembers) {
  // Members are matched by name in any order, and the unknown member extra is ignored; the braced
  // value below lists them in declaration order.
  auto q = decode_urlencoded<AuthorizeQuery>(
      "client_id=abc&redirect_uri=http%3A%2F%2Flocalhost%3A1234%2Fcb&response_type=code"
      "&code_challenge=x-y_z&code_challenge_method=S256&state=a+b%26c&scope=&consent=granted&extra=1"
      "&consent_token=k_-9");
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(*q, (AuthorizeQuery{"code", "abc", "http://localhost:1234/cb", "x-y_z", "S256", "a b&c", "",
                                "granted", "k_-9"}));

  // Empty pieces are skipped, a piece without "=" has the empty value, absent members are none.
  auto sparse = decode_urlencoded<AuthorizeQuery>("&&state&client_id=a=b&");
  ASSERT_TRUE(sparse) << sparse.error();
  EXPECT_EQ(*sparse, (AuthorizeQuery{std::nullopt, "a=b", std::nullopt, std::nullopt, std::nullopt, "",
                                     std::nullopt, std::nullopt, std::nullopt}));
  // An empty string decodes to every member absent.
  EXPECT_EQ(*decode_urlencoded<AuthorizeQuery>(""), AuthorizeQuery{});
}

TEST(FormDecoding, ValuesAndNamesAreDecoded) {
  struct Case {
    std::string raw;
    std::string state;
  };
  // A malformed or truncated percent escape is kept as literal text. Decoded bytes that are not
  // UTF-8 become the replacement character. Names are percent-decoded too, so st%61te sets state.
  const std::vector<Case> cases = {
      {"state=a+b", "a b"},
      {"state=a%2Bb", "a+b"},
      {"state=%e2%82%ac", "\xE2\x82\xAC"},
      {"state=100%", "100%"},
      {"state=%zz%4", "%zz%4"},
      {"state=%FF", "\xEF\xBF\xBD"},  // not UTF-8: U+FFFD
      {"st%61te=x", "x"},
      {"state=a%26b%3Dc", "a&b=c"},
  };
  for (const auto& c : cases) {
    auto q = decode_urlencoded<HubCallbackQuery>(c.raw);
    ASSERT_TRUE(q) << c.raw;
    EXPECT_EQ(q->state, c.state) << c.raw;
  }
}

TEST(FormDecoding, RepeatedMissingAndIllTypedMembers) {
  EXPECT_EQ(fault_of(decode_urlencoded<AuthorizeQuery>("state=a&client_id=b&state=c")),
            "duplicate field `state`");
  // Duplicates are found after names are decoded, so an encoded spelling still counts as a repeat.
  EXPECT_EQ(fault_of(decode_urlencoded<AuthorizeQuery>("state=a&st%61te=a")), "duplicate field `state`");
  // Unknown members may repeat.
  EXPECT_TRUE(decode_urlencoded<TokenRequest>("x=1&x=2&client_secret=s&scope=a"));
  EXPECT_EQ(fault_of(decode_urlencoded<TokenRequest>("code=a&code=a")), "duplicate field `code`");

  // A required member that is absent gives a missing-field error. A member that is present but
  // empty decodes to "", an absent value in SettingForm defaults to "", and plus signs turn into
  // spaces.
  EXPECT_EQ(fault_of(decode_urlencoded<AllowlistForm>("other=1")), "missing field `entry`");
  EXPECT_EQ(fault_of(decode_urlencoded<SettingForm>("value=v")), "missing field `key`");
  EXPECT_EQ(*decode_urlencoded<SettingForm>("key=+k+"), (SettingForm{" k ", ""}));
  EXPECT_EQ(*decode_urlencoded<AllowlistForm>("entry="), AllowlistForm{""});

  struct Case {
    std::string raw;
    std::string expected;  // the user id, or the fault
  };
  // user_id holds exactly the signed 64-bit range. %2B decodes to a plus sign and is accepted,
  // while a literal + decodes to a space and is refused. Each fault is prefixed with the member
  // name.
  const std::vector<Case> ids = {
      {"user_id=42", "42"},
      {"user_id=%2B42", "42"},
      {"user_id=-7", "-7"},
      {"user_id=007", "7"},
      {"user_id=9223372036854775807", "9223372036854775807"},
      {"user_id=-9223372036854775808", "-9223372036854775808"},
      {"user_id=9223372036854775808", "user_id: number too large to fit in target type"},
      {"user_id=-9223372036854775809", "user_id: number too small to fit in target type"},
      {"user_id=", "user_id: cannot parse integer from empty string"},
      {"user_id=+", "user_id: invalid digit found in string"},
      {"user_id=+-1", "user_id: invalid digit found in string"},
      {"user_id=12a", "user_id: invalid digit found in string"},
      {"user_id=1+2", "user_id: invalid digit found in string"},
      {"user_id=+1", "user_id: invalid digit found in string"},  // "+" reads as a space
      {"", "missing field `user_id`"},
      {"user_id=1&user_id=2", "duplicate field `user_id`"},
  };
  for (const auto& c : ids) {
    auto form = decode_urlencoded<DisableUserForm>(c.raw);
    // Printing a success with to_string lets successes and faults share one expected column, which
    // is why 007 is expected as 7.
    EXPECT_EQ(form ? std::to_string(form->user_id) : form.error(), c.expected) << c.raw;
  }
}

// An empty query leaves optional members unset, and decode faults become a 400 Refusal with a
// fixed prefix.
TEST(FormDecoding, QueryRefusal) {
  auto ok = decode_query<LoginStartQuery>("return_to=%2Fadmin");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->return_to, "/admin");
  EXPECT_EQ(decode_query<LoginStartQuery>("")->return_to, std::nullopt);

  auto refused = decode_query<AuthorizeQuery>("client_id=a&state=1&state=2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (Refusal{400, "Failed to deserialize query string: duplicate field `state`"}));
}

TEST(FormDecoding, FormBodyRefusals) {
  const std::string body = "grant_type=refresh_token&refresh_token=r&client_id=c";
  struct Case {
    std::optional<std::string> content_type;
    bool accepted;
  };
  // The content type must begin with the exact lower-case form type, and anything after it, even
  // extra letters, is accepted. A leading space, other casing, a CR or a non-ASCII byte refuses it
  // with the same 415.
  const std::vector<Case> cases = {
      {"application/x-www-form-urlencoded", true},
      {"application/x-www-form-urlencoded; charset=utf-8", true},
      {"application/x-www-form-urlencoded\tx", true},
      {"application/x-www-form-urlencodedfoo", true},
      {std::nullopt, false},
      {"", false},
      {"application/json", false},
      {"Application/x-www-form-urlencoded", false},
      {" application/x-www-form-urlencoded", false},
      {"application/x-www-form", false},
      {"application/x-www-form-urlencoded; charset=\xC3\xA9", false},
      {"application/x-www-form-urlencoded\r", false},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> header =
        c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    auto r = decode_form_body<TokenRequest>(header, body);
    EXPECT_EQ(r.has_value(), c.accepted) << c.content_type.value_or("<none>");
    if (!r) {
      EXPECT_EQ(r.error(),
                (Refusal{415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`"}));
    }
  }

  auto token = decode_form_body<TokenRequest>("application/x-www-form-urlencoded", body);
  ASSERT_TRUE(token);
  // Members of TokenRequest that the body does not send stay unset.
  EXPECT_EQ(*token, (TokenRequest{"refresh_token", std::nullopt, std::nullopt, "c", std::nullopt, "r"}));

  // The content type is judged before the body.
  EXPECT_EQ(decode_form_body<AllowlistForm>(std::nullopt, "").error().status, 415);
  // Decode faults in a form body become 422 with their own prefix, unlike the 400 for queries.
  EXPECT_EQ(decode_form_body<AllowlistForm>("application/x-www-form-urlencoded", "").error(),
            (Refusal{422, "Failed to deserialize form body: missing field `entry`"}));
  EXPECT_EQ(decode_form_body<DisableUserForm>("application/x-www-form-urlencoded", "user_id=x").error(),
            (Refusal{422, "Failed to deserialize form body: user_id: invalid digit found in string"}));
}

}  // namespace
