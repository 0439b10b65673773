/*
 * Exercises browser session tokens and the session cookie. A token is the base64url of a JSON
 * BrowserSession, a dot, and the base64url HMAC-SHA256 of that JSON under the session key. Opening
 * checks, in turn, the dot, the base64url of each part, the full MAC, and then that the payload is
 * a session record, each with its own message, while read_browser_session turns every failure into
 * no session. The cookie helpers take the session cookie from the first Cookie header only and
 * build its Set-Cookie line, refusing control bytes.
 */
#include "web/oauth_as/browser_session.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/fields.hpp>
#include <boost/json/parse.hpp>

namespace {

using namespace vantorel::web;
using namespace vantorel::crypto;

// Byte i is first + i, wrapping past 255, so key_of(3) and key_of(4) differ in every byte.
Key key_of(std::uint8_t first) {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

// Signs an arbitrary payload the way the service does, to reach the payload checks.
std::string sign(const Key& key, const std::string& payload) {
  // Builds a token in the service's format from any payload, so that payloads the service never
  // writes can reach the checks made after the MAC.
  return base64url_encode(payload) + "." + base64url_encode(hmac_sha256(key, payload));
}

// Reduces the outcome to one string: "<opened>" on success, otherwise the error message.
std::string message_of(const std::string& token, const Key& key) {
  auto r = open_session_token(key, token);
  return r ? std::string("<opened>") : r.error().message();
}

TEST(SessionToken, RoundTripsEveryShapeOfRecord) {
  const Key key = key_of(3);
  // Covers each optional member absent or present, quotes, a backslash and a newline in strings, a
  // negative user id, empty strings, and the smallest int64.
  const std::vector<BrowserSession> sessions = {
      {"state", "verifier", std::nullopt, std::nullopt},
      {"state", "verifier", "/authorize?client_id=a&state=b", std::nullopt},
      {"state", "verifier", std::nullopt, 42},
      {"st\"ate\\", "ver\nifier", "/x", -7},
      {"", "", std::string(), std::numeric_limits<std::int64_t>::min()},
  };
  for (const BrowserSession& s : sessions) {
    auto token = seal_session_token(key, s);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->find('='), std::string::npos);
    // The signature part is always 43 characters, the unpadded base64url of a 32-byte MAC.
    EXPECT_EQ(token->size() - token->find('.') - 1, 43u);
    auto opened = open_session_token(key, *token);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, s);
  }
}

TEST(SessionToken, PayloadLeavesAbsentMembersOut) {
  // Members come in a fixed order, and absent optionals are left out rather than written as null.
  EXPECT_EQ(session_payload({"s", "v", "/admin", std::nullopt}),
            R"({"hub_state":"s","pkce_verifier":"v","return_to":"/admin"})");
  EXPECT_EQ(session_payload({"s", "v", std::nullopt, 5}),
            R"({"hub_state":"s","pkce_verifier":"v","user_id":5})");
}

TEST(SessionToken, ForgedOrAlteredTokensAreRefused) {
  const Key key = key_of(3);
  const std::string a = *seal_session_token(key, {"state-a", "verifier-a", std::nullopt, 1});
  const std::string b = *seal_session_token(key, {"state-b", "verifier-b", std::nullopt, 2});
  const std::size_t dot = a.find('.');

  EXPECT_EQ(message_of(a, key_of(4)), "session token signature mismatch");
  // a's payload with b's valid signature is refused, so a signature is bound to its payload.
  EXPECT_EQ(message_of(a.substr(0, dot) + b.substr(b.find('.')), key), "session token signature mismatch");
  // A token signed by anyone without the key: the payload says user 1, the MAC is made up.
  EXPECT_EQ(message_of(sign(key_of(9), R"({"hub_state":"s","pkce_verifier":"v","user_id":1})"), key),
            "session token signature mismatch");
  // A 31-byte signature is refused as a mismatch, not as an encoding error.
  EXPECT_EQ(message_of(a.substr(0, dot + 1) + base64url_encode(std::string(31, 'x')), key),
            "session token signature mismatch");

  // Every single-character change is refused, whether it breaks the encoding or the MAC.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i == dot) continue;
    std::string altered = a;
    // Each character is replaced by the next one in the alphabet, with '_' wrapping to 'A'; some
    // such changes break the base64url decoding before the MAC is reached, so either message is
    // accepted.
    altered[i] = alphabet[(alphabet.find(a[i]) + 1) % alphabet.size()];
    const std::string m = message_of(altered, key);
    EXPECT_TRUE(m == "session token signature mismatch" ||
                m == (i < dot ? "session token payload is not valid base64url"
                              : "session token signature is not valid base64url"))
        << i << ": " << m;
  }
}

// Only the whole MAC opens a token: a comparison over the shorter of the two lengths would take
// any prefix of the right signature, the empty one included.
TEST(SessionToken, SignatureCutShortOrMissingIsRefused) {
  const Key key = key_of(3);
  const std::string payload = R"({"hub_state":"s","pkce_verifier":"v","user_id":1})";
  const Mac mac = hmac_sha256(key, payload);
  const std::string mac_bytes(mac.begin(), mac.end());
  const std::string head = base64url_encode(payload) + ".";
  ASSERT_EQ(message_of(head + base64url_encode(mac_bytes), key), "<opened>");
  // With a 32-byte MAC, keeping 0 to 31 of its bytes always fails, as does adding a 33rd byte
  // below.
  for (const std::size_t kept : {0u, 1u, 16u, 30u, 31u}) {
    EXPECT_EQ(message_of(head + base64url_encode(mac_bytes.substr(0, kept)), key),
              "session token signature mismatch")
        << kept << " bytes of the MAC";
  }
  EXPECT_EQ(message_of(head + base64url_encode(mac_bytes + "x"), key), "session token signature mismatch");
  // With no dot at all there is no signature part.
  EXPECT_EQ(message_of(base64url_encode(payload), key), "malformed session token: missing signature");
  EXPECT_EQ(read_browser_session(head, key), std::nullopt);
}

TEST(SessionToken, StructuralFailures) {
  const Key key = key_of(3);
  const std::string t = *seal_session_token(key, {"s", "v", std::nullopt, std::nullopt});
  const std::size_t dot = t.find('.');
  EXPECT_EQ(message_of("no-dot-here", key), "malformed session token: missing signature");
  // A '=' pad in the payload part is refused, so padded tokens do not open.
  EXPECT_EQ(message_of(t.substr(0, dot) + "=" + t.substr(dot), key),
            "session token payload is not valid base64url");
  EXPECT_EQ(message_of(t + "=", key), "session token signature is not valid base64url");
  // A second dot becomes part of the signature text, which then fails to decode.
  EXPECT_EQ(message_of(t + ".anything", key), "session token signature is not valid base64url");

  auto r = open_session_token(key, "a+b." + t.substr(dot + 1));
  ASSERT_FALSE(r);
  // '+' (byte 43) belongs to standard base64, not base64url, and the cause names its offset.
  EXPECT_EQ(r.error().causes(), std::vector<std::string>{"Invalid symbol 43, offset 1."});
}

TEST(SessionToken, SignedPayloadMustBeASessionRecord) {
  const Key key = key_of(3);
  const auto opens = [&](const std::string& payload) { return open_session_token(key, sign(key, payload)); };

  // Unknown members of any nesting are skipped, and a null user_id reads as absent.
  auto extra = opens(R"({"hub_state":"s","pkce_verifier":"v","theme":{"a":[1,2]},"user_id":null})");
  ASSERT_TRUE(extra) << extra.error().report();
  EXPECT_EQ(*extra, (BrowserSession{"s", "v", std::nullopt, std::nullopt}));
  // Members after a structured foreign member are still read, and white space may follow.
  auto after = opens(R"({"theme":{"a":{"b":1}},"list":[[1],{"c":2}],"hub_state":"s","pkce_verifier":"v",)"
                     R"("return_to":"/r","user_id":5} )"
                     "\n");
  ASSERT_TRUE(after) << after.error().report();
  EXPECT_EQ(*after, (BrowserSession{"s", "v", "/r", 5}));

  // Refused: a missing required member, a repeated member, wrong types, a fraction, a number
  // outside int64, trailing text, an array root, and truncated JSON; each gives one cause.
  for (const char* payload : {
           R"({"hub_state":"s"})",
           R"({"pkce_verifier":"v"})",
           R"({"hub_state":"s","pkce_verifier":"v","hub_state":"t"})",
           R"({"hub_state":"s","pkce_verifier":1})",
           R"({"hub_state":"s","pkce_verifier":"v","user_id":"1"})",
           R"({"hub_state":"s","pkce_verifier":"v","user_id":1.5})",
           R"({"hub_state":"s","pkce_verifier":"v","user_id":18446744073709551615})",
           R"({"hub_state":"s","pkce_verifier":"v","return_to":[]})",
           R"({"hub_state":"s","pkce_verifier":"v"} x)",
           R"(["s","v"])",
           R"({"hub_state":"s",)",
       }) {
    auto r = opens(payload);
    ASSERT_FALSE(r) << payload;
    EXPECT_EQ(r.error().message(), "deserializing browser session") << payload;
    EXPECT_EQ(r.error().causes().size(), 1u);
  }
}

TEST(SessionCookie, HeaderExamples) {
  struct Case {
    std::string header;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a=1; vtr_session = X ; vtr_session=Y", "X"},
      {"vtr_session; vtr_session=Y", "Y"},
      // A name that merely ends in the cookie's name is another cookie.
      {"xvtr_session=X; vtr_session=Y", "Y"},
      {"VTR_SESSION=Y", std::nullopt},
      {"a=1; vtr_session=Y\x80", std::nullopt},
      {"vtr_session=Y; b=\x01", std::nullopt},
      {"vtr_session=\"quoted\"", "\"quoted\""},
      {"vtr_session=", ""},
      {"\tvtr_session=a=b", "a=b"},
      {"other=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(session_cookie_from_header(c.header), c.expected) << c.header;
}

TEST(SessionCookie, OnlyTheFirstCookieHeaderCounts) {
  boost::beast::http::fields headers;
  EXPECT_EQ(session_cookie_value(headers), std::nullopt);
  headers.insert(boost::beast::http::field::cookie, "a=1");
  // With two Cookie headers only the first is read, so a session cookie in the second is ignored.
  headers.insert(boost::beast::http::field::cookie, "vtr_session=Y");
  EXPECT_EQ(session_cookie_value(headers), std::nullopt);

  boost::beast::http::fields single;
  // A header inserted under the name "Cookie" is found the same way as one inserted by field enum.
  single.insert("Cookie", "vtr_session=Z");
  EXPECT_EQ(session_cookie_value(single), "Z");
}

TEST(SessionCookie, ReadBrowserSessionTreatsEveryFailureAsNoSession) {
  const Key key = key_of(3);
  const BrowserSession s{"s", "v", std::nullopt, 9};
  const std::string token = *seal_session_token(key, s);
  // A valid token opens to the same record; a missing cookie, garbage or the wrong key all give no
  // session.
  EXPECT_EQ(read_browser_session(token, key), s);
  EXPECT_EQ(read_browser_session(std::nullopt, key), std::nullopt);
  EXPECT_EQ(read_browser_session(std::string("garbage"), key), std::nullopt);
  EXPECT_EQ(read_browser_session(token, key_of(4)), std::nullopt);
}

TEST(SessionCookie, SetCookieAttributes) {
  EXPECT_EQ(session_set_cookie("abc.def"), "vtr_session=abc.def; Path=/; HttpOnly; Secure; SameSite=Lax");
  // A line feed or a DEL in the value gives no header at all.
  EXPECT_EQ(session_set_cookie("a\nb"), std::nullopt);
  EXPECT_EQ(session_set_cookie("a\x7f"), std::nullopt);
}

TEST(SessionKey, LengthErrorText) {
  // The key must decode to exactly 32 bytes, and the message reports the length that was found.
  EXPECT_EQ(session_key_length_error(16).message(), "session key must decode to 32 bytes, got 16");
}

}  // namespace
