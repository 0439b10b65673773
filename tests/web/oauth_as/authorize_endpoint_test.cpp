// GET /authorize over loopback HTTP with a real SQLite file: the plain 400s before the client is
// trusted, the error redirects after, the trip to Hub with a new browser session, the consent
// page, consent denied and granted, and the stored code.
#include "web/oauth_as/authorize_endpoint.hpp"

#include <cctype>
#include <regex>
#include <vector>

#include "oauth_service_fixture.hpp"
#include "support/captured_stderr.hpp"
#include "web/http/query_encoding.hpp"
#include "web/oauth_as/consent_token.hpp"
#include "web/oauth_as/redirect_response.hpp"
#include "web/templates/pages.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace vtr::test;
using namespace vantorel::web;
using vantorel::web::Request;
using vantorel::web::Response;
using vantorel::crypto::pkce_s256_challenge;
using vantorel::crypto::sha256_hex;

constexpr const char* kEncodedCallback = "http%3A%2F%2F127.0.0.1%3A33418%2Fcallback";

// Fixture over OAuthService that gives each test one registered client and a shortcut for sending
// GET /authorize with a query and optional raw header lines.
class AuthorizeEndpoint : public OAuthService {
 protected:
  // The tests below rely on a client registered with no arguments accepting kEncodedCallback, and
  // expect its display name "Test Client" on the consent page.
  AuthorizeEndpoint() { client_ = register_client(); }

  // Callers pass only the query part, without the leading "?", and headers as raw lines such as
  // the Cookie line from signed_in_cookie.
  HttpAnswer authorize(const std::string& query, const std::string& headers = "") {
    return send(http_get("/authorize?" + query, headers));
  }
  // Counts all rows of authorization_codes; most tests end on it to show that a refusal stored
  // nothing.
  std::int64_t stored_codes() const { return count("SELECT COUNT(*) FROM authorization_codes"); }

  std::string client_;
};

TEST_F(AuthorizeEndpoint, PlainRefusalsBeforeTheClientIsTrusted) {
  // A client whose stored list is not a JSON array of strings: no redirect URI matches it.
  exec(R"(INSERT INTO oauth_clients VALUES ('broken', NULL, '{"a":1}', NULL, 0, NULL))");
  // A valid array padded with blanks; the 302 case below shows that the padding does not stop a
  // match.
  exec(
      R"(INSERT INTO oauth_clients VALUES ('spaced', NULL, ' ["http://127.0.0.1:33418/callback"] ', NULL, 0, NULL))");
  // Appended to a query so that the registered callback is present and only the client_id decides
  // the outcome.
  const std::string ok_uri = std::string("&redirect_uri=") + kEncodedCallback;
  struct Case {
    std::string target;
    unsigned status;
    std::string body;
  };
  // Shared by four near misses: a trailing slash, an added query, a path with different letter
  // case, and a client whose stored list is not an array.
  const std::string mismatch =
      "Bad Request: redirect_uri does not exactly match a registered, allowed callback";
  // The order of checks follows from the cases: a missing client_id is reported even when
  // redirect_uri is present, and an unknown client is reported before any URI comparison.
  const Case cases[] = {
      {"/authorize", 400, "Bad Request: missing client_id"},
      {"/authorize?", 400, "Bad Request: missing client_id"},
      {"/authorize?redirect_uri=http%3A%2F%2Flocalhost%2F", 400, "Bad Request: missing client_id"},
      {"/authorize?client_id=" + client_, 400, "Bad Request: missing redirect_uri"},
      {"/authorize?client_id=nobody" + ok_uri, 400, "Bad Request: unknown client_id"},
      {"/authorize?client_id=" + client_ + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A33418%2Fcallback%2F", 400,
       mismatch},
      {"/authorize?client_id=" + client_ + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A33418%2Fcallback%3Fx%3D1",
       400, mismatch},
      {"/authorize?client_id=" + client_ + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A33418%2FCallback", 400,
       mismatch},
      {"/authorize?client_id=broken" + ok_uri, 400, mismatch},
      // White space around the stored array is allowed; the match then proceeds to the redirects.
      {"/authorize?client_id=spaced" + ok_uri, 302, ""},
      // The framework refuses a repeated member before any check.
      {"/authorize?state=a&state=b&client_id=nobody", 400, "Failed to deserialize query string: "},
  };
  // Sent with send rather than authorize because some targets have no query at all, or an empty
  // one.
  for (const Case& c : cases) {
    const auto a = send(http_get(c.target));
    EXPECT_EQ(a.result_int(), c.status) << c.target;
    // Only refusals have their body and headers checked; the single 302 case shows just that the
    // request got past the URI match.
    if (c.status == 400) {
      EXPECT_EQ(a[http::field::content_type], "text/plain; charset=utf-8") << c.target;
      EXPECT_EQ(a["X-Content-Type-Options"], "nosniff") << c.target;
      EXPECT_TRUE(a.body().starts_with(c.body)) << c.target << ": " << a.body();
      // The deserialisation message carries a tail from the parsing library after its colon, so a
      // body ending in ": " is checked by prefix only; every other body must match in full.
      if (!c.body.ends_with(": ")) {
        EXPECT_EQ(a.body(), c.body) << c.target;
      }
      // A refusal at this stage never redirects, because the redirect URI has not been matched
      // yet.
      EXPECT_FALSE(a.count(http::field::location)) << c.target;
    }
  }
  // None of the cases gets as far as issuing a code.
  EXPECT_EQ(stored_codes(), 0);
}

TEST_F(AuthorizeEndpoint, ErrorRedirectsCarryErrorAndState) {
  const std::string base = "client_id=" + client_ + "&redirect_uri=" + kEncodedCallback;
  // A well-formed PKCE pair, so in the cases that use it any error comes from response_type or
  // state.
  const std::string good = "&code_challenge=abc&code_challenge_method=S256";
  struct Case {
    std::string query;
    std::string location;
  };
  // Traced cases: a missing response_type and "CODE" both give unsupported_response_type, so the
  // match is exact; a method of "plain" or "s256", or either PKCE member missing, gives
  // invalid_request; state is echoed only when it was sent.
  const Case cases[] = {
      {base + "&response_type=token" + good + "&state=xyz",
       "http://127.0.0.1:33418/callback?error=unsupported_response_type&state=xyz"},
      {base + good + "&state=xyz",
       "http://127.0.0.1:33418/callback?error=unsupported_response_type&state=xyz"},
      {base + "&response_type=CODE" + good,
       "http://127.0.0.1:33418/callback?error=unsupported_response_type"},
      // Both wrong: the response type is looked at first.
      {base + "&response_type=token&code_challenge=abc&code_challenge_method=plain",
       "http://127.0.0.1:33418/callback?error=unsupported_response_type"},
      {base + "&response_type=code&code_challenge=abc&code_challenge_method=plain&state=xyz",
       "http://127.0.0.1:33418/callback?error=invalid_request&state=xyz"},
      {base + "&response_type=code&code_challenge=abc&code_challenge_method=s256",
       "http://127.0.0.1:33418/callback?error=invalid_request"},
      {base + "&response_type=code&code_challenge=abc",
       "http://127.0.0.1:33418/callback?error=invalid_request"},
      {base + "&response_type=code&code_challenge_method=S256",
       "http://127.0.0.1:33418/callback?error=invalid_request"},
      // A state with a blank, an ampersand and more comes back form-encoded.
      {base + "&response_type=token&state=a+b%26c%3D%C3%A9~",
       "http://127.0.0.1:33418/callback?error=unsupported_response_type&state=a+b%26c%3D%C3%A9%7E"},
  };
  for (const Case& c : cases) {
    const auto a = authorize(c.query);
    EXPECT_EQ(a.result_int(), 302) << c.query;
    EXPECT_EQ(a[http::field::location], c.location) << c.query;
    EXPECT_EQ(a.body(), "") << c.query;
    // Error redirects set no cookie.
    EXPECT_FALSE(a.count(http::field::set_cookie)) << c.query;
  }
  // Decoding the echoed state of cases[8] gives back the original: a blank, an ampersand, an
  // equals sign, the two UTF-8 bytes, and a tilde that the encoder wrote as %7E.
  EXPECT_EQ(query_param(cases[8].location, "state"), "a b&c=\xC3\xA9~");
}

// A stored callback that the rule refuses (a client row from before a change of the rule, or
// written by other means): even a signed-in, consenting user gets the plain 400, and no code is
// issued or sent anywhere.
TEST_F(AuthorizeEndpoint, StoredCallbackThatTheRuleRefusesIsAPlain400) {
  // The user is signed in and consent=granted is present, so every later check would pass; the 400
  // shows that the stored-URI rule comes first.
  const std::int64_t user = make_user();
  for (const char* uri :
       {"https://evil.example/cb", "http://127.0.0.2:33418/callback", "https://localhost/cb"}) {
    // Deriving the id from the URI gives each pass a distinct client row.
    const std::string id = std::string("old-") + uri;
    // The row is built by string concatenation, which holds only because none of these ids or URIs
    // contains a single quote.
    exec("INSERT INTO oauth_clients VALUES ('" + id + "', NULL, '[\"" + uri + "\"]', NULL, 0, NULL)");
    // Both the id and the URI hold ':' and '/', so both are percent-encoded before going into the
    // query.
    const std::string query = "response_type=code&client_id=" + percent_encode_component(id) +
                              "&redirect_uri=" + percent_encode_component(uri) +
                              "&code_challenge=" + pkce_s256_challenge("v") +
                              "&code_challenge_method=S256&state=s&consent=granted";
    const auto a = authorize(query, signed_in_cookie(user));
    EXPECT_EQ(a.result_int(), 400) << uri;
    EXPECT_EQ(a.body(), "Bad Request: redirect_uri does not exactly match a registered, allowed callback")
        << uri;
    EXPECT_FALSE(a.count(http::field::location)) << uri;
  }
  // Even with consent given, no code row was written for any of the three.
  EXPECT_EQ(stored_codes(), 0);
}

// A redirect URI is re-serialised: one without a path gets "/", one with a query keeps it, and
// a fragment (which a client registered before /register refused them may have) stays last.
TEST_F(AuthorizeEndpoint, RedirectUriShapes) {
  // One client with two callbacks: a bare origin with no path, and one with an upper-case host, a
  // query and a fragment.
  exec(R"(INSERT INTO oauth_clients VALUES ('other', NULL, )"
       R"('["http://localhost:7777","http://LOCALHOST:7777/cb?x=1#f"]', NULL, 0, NULL))");
  const std::string other = "other";
  // No response_type is sent, so both requests end in unsupported_response_type redirects, which
  // expose how the URI is serialised.
  const auto bare = authorize("client_id=" + other + "&redirect_uri=http%3A%2F%2Flocalhost%3A7777&state=s");
  // The missing path is written as "/" before the error query.
  EXPECT_EQ(bare[http::field::location], "http://localhost:7777/?error=unsupported_response_type&state=s");
  const auto queried = authorize("client_id=" + other +
                                 "&redirect_uri=http%3A%2F%2FLOCALHOST%3A7777%2Fcb%3Fx%3D1%23f&state=s");
  // The host is lower-cased, the error and state follow the existing x=1 after an "&", and the
  // fragment #f moves to the very end.
  EXPECT_EQ(queried[http::field::location],
            "http://localhost:7777/cb?x=1&error=unsupported_response_type&state=s#f");
}

// Control bytes outside the host pass the callback rule, as registered; a browser is only ever
// sent to the URI's serialisation, which has dropped the tabs and line breaks and percent-encoded
// the rest. On the wire, every line of the answer's head is free of them, and no header is added.
TEST_F(AuthorizeEndpoint, ControlBytesOfARedirectUriNeverReachTheHead) {
  const std::string client =
      register_client(R"(["http://localhost:1/c\tb\n","\u0001http://127.0.0.1:2/c\u0001b?q=\u007f",)"
                      R"("http://localhost:3/cb\r\nSet-Cookie: a=1"])");
  struct Case {
    std::string uri;  // as registered
    std::string location;
  };
  // Traces: the tab and line feed are dropped, giving /cb; the leading 0x01 is dropped while the
  // inner 0x01 and the 0x7F are percent-encoded; CR and LF are dropped, so the Set-Cookie text
  // lands in the path with its blank written as %20.
  const Case cases[] = {
      {"http://localhost:1/c\tb\n", "http://localhost:1/cb?error=unsupported_response_type&state=s"},
      {"\x01http://127.0.0.1:2/c\x01"
       "b?q=\x7f",
       "http://127.0.0.1:2/c%01b?q=%7F&error=unsupported_response_type&state=s"},
      {"http://localhost:3/cb\r\nSet-Cookie: a=1",
       "http://localhost:3/cbSet-Cookie:%20a=1?error=unsupported_response_type&state=s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    // RawClient reads the bytes off the socket instead of a parsed answer, so any control byte or
    // extra header line in the head would show.
    RawClient raw(svc_.port());
    raw.send(http_get("/authorize?response_type=token&client_id=" + client +
                      "&redirect_uri=" + percent_encode_component(c.uri) + "&state=s"));
    const auto head = raw.read_until("\r\n\r\n");
    ASSERT_TRUE(head);
    ASSERT_TRUE(head->starts_with("HTTP/1.1 302 ")) << *head;
    std::vector<std::string> locations;
    std::size_t start = 0;
    // Splits the head at each CRLF; each line, the status line included, is checked for bytes
    // below 0x20 and for 0x7F.
    for (std::size_t end; (end = head->find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = head->substr(start, end - start);
      for (const char ch : line) {
        const auto b = static_cast<unsigned char>(ch);
        EXPECT_FALSE(b < 0x20 || b == 0x7F) << line;
      }
      // The header name is the text before the first colon, lower-cased because header names
      // compare without regard to case.
      std::string name = line.substr(0, line.find(':'));
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(name, "set-cookie") << *head;
      // The value starts after the colon and the blank, hence size() + 2; the status line has no
      // colon, so its whole text becomes the name and never equals "location".
      if (name == "location") locations.push_back(line.substr(name.size() + 2));
    }
    // There is exactly one Location, and it equals the serialised form.
    EXPECT_EQ(locations, std::vector<std::string>{c.location}) << *head;
  }

  // A signed-in user's consent sends the code to the serialisation too; the code row keeps the
  // URI as registered, for the token request to repeat.
  const std::int64_t user = make_user();
  // Uses cases[1], whose registered form has control bytes both before the scheme and inside the
  // path and query.
  const auto a = press_authorize(
      "response_type=code&client_id=" + client + "&redirect_uri=" + percent_encode_component(cases[1].uri) +
          "&code_challenge=" + pkce_s256_challenge("v") + "&code_challenge_method=S256&state=s",
      signed_in_cookie(user));
  ASSERT_EQ(a.result_int(), 302) << a.body();
  const std::string location(a[http::field::location]);
  // The code is appended to the serialised URI, after its existing q=%7F.
  EXPECT_TRUE(location.starts_with("http://127.0.0.1:2/c%01b?q=%7F&code=")) << location;
  const std::string code = query_param(location, "code");
  // An SQL expression that rebuilds the registered URI byte by byte with char(1) and char(127);
  // the select yields 1 only if the stored redirect_uri is that exact string.
  const std::string as_registered = "char(1) || 'http://127.0.0.1:2/c' || char(1) || 'b?q=' || char(127)";
  // The row is found by the SHA-256 hex of the code, which is how codes are keyed, as
  // GrantedConsentIssuesOneCode shows.
  EXPECT_EQ(count("SELECT redirect_uri = " + as_registered + " FROM authorization_codes WHERE code_hash = '" +
                  sha256_hex(code) + "'"),
            1);
}

// Nobody signed in: off to Hub, with a new pending session that remembers this very request.
TEST_F(AuthorizeEndpoint, VisitorWithoutSessionIsSentToHub) {
  const std::int64_t user = make_user();
  // A session with no user_id, such as one waiting for a Hub sign-in to finish, does not count as
  // signed in.
  auto pending = seal_session_token(state().session_key, BrowserSession{"s", "v", "/admin", std::nullopt});
  // A signed-in session with one byte of its payload changed: the signature no longer fits.
  std::string tampered = signed_in_cookie(user);
  // The offset of the first payload character, just after the cookie name and "="; swapping
  // between 'e' and 'f' keeps it a base64url character, so only the signature check can fail.
  const std::size_t payload = std::string_view("Cookie: vtr_session=").size();
  tampered[payload] = tampered[payload] == 'e' ? 'f' : 'e';
  // consent=granted and a client scope are present, showing that neither skips the trip to Hub.
  const std::string raw_query =
      authorize_query(client_, "verifier") + "&scope=offline%20access&consent=granted";
  // No cookie, a pending session, a tampered one and an unreadable one: each must lead to the same
  // Hub redirect.
  const std::string cookies[] = {
      "",
      "Cookie: vtr_session=" + *pending + "\r\n",
      tampered,
      "Cookie: vtr_session=not-a-token\r\n",
  };
  for (const std::string& cookie : cookies) {
    const auto a = authorize(raw_query, cookie);
    ASSERT_EQ(a.result_int(), 302) << cookie << a.body();
    const std::string location(a[http::field::location]);
    const std::string hub_authorize = svc_.hub().url() + "/hub/api/rest/oauth2/auth?";
    ASSERT_TRUE(location.starts_with(hub_authorize)) << location;
    const std::string query = location.substr(hub_authorize.size());
    std::smatch m;
    // A state of 22 base64url characters is the unpadded length of 16 bytes, and a challenge of 43
    // that of a 32-byte SHA-256 digest; the scope sent to Hub does not carry the client's "offline
    // access".
    ASSERT_TRUE(std::regex_match(
        query, m,
        std::regex("response_type=code&client_id=vantorel-svc"
                   "&state=([A-Za-z0-9_-]{22})&code_challenge=([A-Za-z0-9_-]{43})&code_challenge_method=S256"
                   "&redirect_uri=https%3A%2F%2Fmcp\\.example\\.com%2Foauth%2Fhub%2Fcallback"
                   "&scope=offline_access\\+YouTrack")))
        << location;

    // Exactly one Set-Cookie, so the new pending session replaces whatever cookie came in.
    std::size_t cookie_headers = 0;
    for (const auto& f : a)
      if (f.name() == http::field::set_cookie) ++cookie_headers;
    EXPECT_EQ(cookie_headers, 1u);
    const std::string set_cookie(a[http::field::set_cookie]);
    std::smatch c;
    // The cookie value is payload, dot, 43-character MAC, followed by fixed attributes.
    ASSERT_TRUE(
        std::regex_match(set_cookie, c,
                         std::regex("vtr_session=([A-Za-z0-9_-]+\\.[A-Za-z0-9_-]{43}); Path=/; HttpOnly; "
                                    "Secure; SameSite=Lax")))
        << set_cookie;
    // Opening the new cookie with the service's key ties it to the Hub request: the same state, a
    // verifier whose S256 challenge was the one sent, the whole original request as return_to, and
    // no user yet.
    auto session = open_session_token(state().session_key, c[1].str());
    ASSERT_TRUE(session) << session.error().report();
    EXPECT_EQ(session->hub_state, m[1].str());
    EXPECT_EQ(pkce_s256_challenge(session->pkce_verifier), m[2].str());
    EXPECT_EQ(session->return_to, "/authorize?" + raw_query);
    EXPECT_FALSE(session->user_id);
  }
  EXPECT_EQ(stored_codes(), 0);
}

TEST_F(AuthorizeEndpoint, ConsentPageForASignedInUser) {
  const std::int64_t user = make_user();
  // A state with double quotes shows that it is HTML-escaped as &quot; in the hidden field.
  const std::string query = authorize_query(client_, "verifier", "&state=%22quoted%22");
  const auto a = authorize(query, signed_in_cookie(user));
  EXPECT_EQ(a.result_int(), 200);
  EXPECT_EQ(a[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(a[http::field::cache_control], "no-store");
  // The token follows the repeated members, just before the buttons.
  std::smatch token;
  // The regex pins the order: the state field, then the consent token, then the buttons.
  ASSERT_TRUE(std::regex_search(
      a.body(), token,
      std::regex("    <input type=\"hidden\" name=\"state\" value=\"&quot;quoted&quot;\">\n"
                 "    <input type=\"hidden\" name=\"consent_token\" value=\"([A-Za-z0-9_-]{43})\">\n"
                 "    \n"
                 "    <button ")))
      << a.body();
  // Rendering the model built from the same decoded query, with the captured token filled in, must
  // give a byte-identical page, so the page holds nothing beyond that model.
  auto decoded = decode_query<AuthorizeQuery>(query);
  ASSERT_TRUE(decoded);
  ConsentPage model = consent_page_model("Test Client", *decoded);
  model.consent_token = token[1].str();
  auto page = render(model);
  ASSERT_TRUE(page);
  EXPECT_EQ(a.body(), page->body);
  EXPECT_NE(a.body().find("<p><span class=\"primary\">Test Client</span> is requesting access"),
            std::string::npos);
  EXPECT_NE(a.body().find("<input type=\"hidden\" name=\"state\" value=\"&quot;quoted&quot;\">"),
            std::string::npos);
  EXPECT_NE(a.body().find("Scope: <code>offline_access</code>"), std::string::npos);
  // The scope is shown as text, while no form field named scope appears.
  EXPECT_EQ(a.body().find("name=\"scope\""), std::string::npos);
  EXPECT_EQ(stored_codes(), 0);
}

TEST_F(AuthorizeEndpoint, ConsentRefusedOrUserNotActive) {
  const std::int64_t active = make_user("active");
  const std::int64_t disabled = make_user("disabled");
  disable_user(disabled);
  struct Case {
    std::string extra;
    std::int64_t user;
  };
  // Only the exact value "granted" consents: "denied", empty and "Granted" all refuse; a disabled
  // user, or a session whose user row is gone, gets access_denied even when granting, and a
  // disabled user gets it without any consent member too.
  const Case cases[] = {
      {"&consent=denied", active},
      {"&consent=", active},
      {"&consent=Granted", active},
      {"&consent=granted", disabled},
      {"", disabled},
      {"&consent=granted", 9999},  // a signed-in session whose user is gone
  };
  for (const Case& c : cases) {
    // authorize_query supplies state=xyz by default, as the expected Location shows.
    const auto a = authorize(authorize_query(client_, "v") + c.extra, signed_in_cookie(c.user));
    EXPECT_EQ(a.result_int(), 302) << c.extra;
    EXPECT_EQ(a[http::field::location], "http://127.0.0.1:33418/callback?error=access_denied&state=xyz")
        << c.extra;
  }
  EXPECT_EQ(stored_codes(), 0);
}

TEST_F(AuthorizeEndpoint, GrantedConsentIssuesOneCode) {
  const std::int64_t user = make_user();
  struct Case {
    std::string extra;
    std::optional<std::string> scope;
  };
  // Without a scope member the stored scope is null; with one it is stored as sent.
  const Case cases[] = {{"&state=xyz", std::nullopt}, {"&state=xyz&scope=offline_access", "offline_access"}};
  for (const Case& c : cases) {
    // Taking the time before and after the request brackets expires_at at 600 seconds after issue,
    // for example before = 1000 requires expires_at to be at least 1600.
    const auto before = vantorel::db::now_unix();
    const auto a = press_authorize(authorize_query(client_, "verifier", c.extra), signed_in_cookie(user));
    ASSERT_EQ(a.result_int(), 302) << a.body();
    EXPECT_FALSE(a.count(http::field::set_cookie));
    const std::string location(a[http::field::location]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        location, m,
        std::regex("http://127\\.0\\.0\\.1:33418/callback\\?code=([A-Za-z0-9_-]{43})&state=xyz")))
        << location;
    const std::string code = m[1];

    // Codes are looked up by the SHA-256 hex of the value sent to the client.
    auto row = run(vantorel::db::get_authorization_code(*state().pool, sha256_hex(code)));
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->client_id, client_);
    EXPECT_EQ((*row)->user_id, user);
    EXPECT_EQ((*row)->redirect_uri, "http://127.0.0.1:33418/callback");
    EXPECT_EQ((*row)->code_challenge, pkce_s256_challenge("verifier"));
    EXPECT_EQ((*row)->scope, c.scope);
    EXPECT_GE((*row)->expires_at, before + 600);
    EXPECT_LE((*row)->expires_at, vantorel::db::now_unix() + 600);
    EXPECT_FALSE((*row)->used);
    // No row is keyed by the plain code, so only its hash is kept.
    EXPECT_EQ(count("SELECT COUNT(*) FROM authorization_codes WHERE code_hash = '" + code + "'"), 0);
  }
  // Each of the two grants stored exactly one row.
  EXPECT_EQ(stored_codes(), 2);

  // Without a state the redirect carries the code alone.
  const auto bare = press_authorize(authorize_query(client_, "v", ""), signed_in_cookie(user));
  // An empty third argument to authorize_query sends no state, and the Location ends right after
  // the code.
  EXPECT_TRUE(std::regex_match(std::string(bare[http::field::location]),
                               std::regex("http://127\\.0\\.0\\.1:33418/callback\\?code=[A-Za-z0-9_-]{43}")));
}

// A third-party page can send a signed-in browser to /authorize with consent=granted and every
// member of a real request, but it can neither read the consent page nor make the page's token:
// whatever token it sends, the browser gets the consent page of the request again, and nothing
// is stored. Only the token of this session and these very members issues a code.
TEST_F(AuthorizeEndpoint, GrantWithoutThePagesTokenShowsThePageAgain) {
  const std::int64_t user = make_user();
  const std::string cookie = signed_in_cookie(user);
  const std::string query = authorize_query(client_, "verifier");
  const std::string other_state = authorize_query(client_, "verifier", "&state=abc");
  // Fetches the consent page for the given query and cookie and pulls out its token.
  const auto token_of = [&](const std::string& q, const std::string& c) {
    return consent_token_of(authorize(q, c).body());
  };
  const std::string own = token_of(query, cookie);
  // Guards the rest of the test: the page for this request must carry a token.
  ASSERT_FALSE(own.empty()) << authorize(query, cookie).body();
  // The same user with a different Hub state and verifier yields a different token, so tokens are
  // bound to the sign-in and not only to the user.
  const std::string another_sign_in =
      svc_.cookie_header({"state-of-another-sign-in", "verifier-of-another-sign-in", std::nullopt, user});
  struct Case {
    const char* name;
    std::string query;
    std::optional<std::string> token;
  };
  // Each wrong token comes from a session, state, challenge or scope that differs from the request
  // it is sent with, or is a truncated, padded or re-alphabeted copy of the right one.
  const Case cases[] = {
      {"no token", query, std::nullopt},
      {"empty token", query, ""},
      {"another user's session", query, token_of(query, signed_in_cookie(make_user("someone-else")))},
      {"another sign-in of the same user", query, token_of(query, another_sign_in)},
      {"another state's", query, token_of(other_state, cookie)},
      {"another challenge's", query, token_of(authorize_query(client_, "other-verifier"), cookie)},
      {"one with a scope added", query,
       token_of(authorize_query(client_, "verifier", "&state=xyz&scope="), cookie)},
      {"this request's, with another state", other_state, own},
      {"cut short", query, own.substr(0, 42)},
      {"padded", query, own + "%3D"},
      {"not base64url", query, "%2B%2F" + own.substr(2)},
  };
  for (const Case& c : cases) {
    // With no token the consent_token member is left out entirely, rather than sent empty.
    const std::string tail = c.token ? "&consent_token=" + *c.token : "";
    const auto a = authorize(c.query + "&consent=granted" + tail, cookie);
    EXPECT_EQ(a.result_int(), 200) << c.name << ": " << a[http::field::location];
    EXPECT_EQ(a[http::field::content_type], "text/html; charset=utf-8") << c.name;
    EXPECT_EQ(a[http::field::cache_control], "no-store") << c.name;
    // A failed grant returns exactly the page a fresh GET would, token included, so the token
    // depends only on the session and the request members.
    EXPECT_EQ(a.body(), authorize(c.query, cookie).body()) << c.name;
  }
  EXPECT_EQ(stored_codes(), 0);

  // Refusing stays as it was: no token is needed to say no.
  const auto denied = authorize(query + "&consent=denied", cookie);
  EXPECT_EQ(denied[http::field::location], "http://127.0.0.1:33418/callback?error=access_denied&state=xyz");

  // Only this session's token, sent with the very same members, issues a code.
  const auto granted = authorize(query + "&consent=granted&consent_token=" + own, cookie);
  EXPECT_EQ(granted.result_int(), 302) << granted.body();
  EXPECT_FALSE(query_param(granted[http::field::location], "code").empty());
  EXPECT_EQ(stored_codes(), 1);
}

// The token's message frames every part with its length: moving bytes from one part to the
// next, or turning a name into a value, makes another token.
TEST(ConsentToken, MovingBytesBetweenPartsChangesIt) {
  // A fixed key, so the test does not depend on any configured key.
  vantorel::crypto::Key key{};
  key.fill(7);
  const BrowserSession session{"hub-state", "verifier", std::nullopt, 12};
  const ConsentParams params = {{"state", "ab"}, {"scope", "c"}};
  const std::string token = consent_token(key, session, params);
  // 43 characters is the unpadded base64url length of a 32-byte MAC.
  EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}"))) << token;
  struct Case {
    const char* name;
    BrowserSession session;
    ConsentParams params;
  };
  // Some alternatives keep the plain concatenation the same: moving "b" into the next name still
  // spells stateabscopec, and "hub-state1" with user 2 still spells hub-state12, so only the
  // length framing tells them apart.
  const Case others[] = {
      {"a byte moved to the next value", session, {{"state", "a"}, {"scope", "bc"}}},
      {"a byte moved from a value to the next name", session, {{"state", "a"}, {"bscope", "c"}}},
      {"a value taken for a name", session, {{"state", "ab"}, {"scope", ""}, {"c", ""}}},
      {"a member dropped", session, {{"state", "ab"}}},
      {"the same members in another order", session, {{"scope", "c"}, {"state", "ab"}}},
      {"a byte moved from the Hub state to the user id", {"hub-state1", "verifier", std::nullopt, 2}, params},
      {"another user", {"hub-state", "verifier", std::nullopt, 13}, params},
      {"another sign-in", {"hub-state-2", "verifier", std::nullopt, 12}, params},
  };
  // Order counts too: the same members in another order give another token.
  for (const Case& c : others) EXPECT_NE(consent_token(key, c.session, c.params), token) << c.name;
  vantorel::crypto::Key other_key = key;
  // Flipping one bit of the key changes the token.
  other_key[0] ^= 1;
  EXPECT_NE(consent_token(other_key, session, params), token);
}

TEST_F(AuthorizeEndpoint, StoreFailuresAreLogged500s) {
  const std::int64_t user = make_user();
  // A client row that does not read back (created_at is not a number).
  exec(R"(INSERT INTO oauth_clients VALUES ('unreadable', NULL, '[]', NULL, 'yesterday', NULL))");
  {
    CapturedStderr captured;
    // Loading the client fails before the redirect URI is looked at, so "x" never matters.
    const auto a = authorize("client_id=unreadable&redirect_uri=x");
    const std::string log = captured.text();
    EXPECT_EQ(a.result_int(), 500);
    EXPECT_EQ(a.body(), "Internal Server Error");
    EXPECT_NE(log.find(" ERROR vantorel::web::oauth_as: loading client error=fetching oauth client\n"),
              std::string::npos)
        << log;
  }
  // The trigger aborts every insert into authorization_codes, so issuing fails only after consent
  // has passed.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON authorization_codes BEGIN SELECT RAISE(ABORT, 'full'); END");
  {
    CapturedStderr captured;
    const auto a = press_authorize(authorize_query(client_, "v"), signed_in_cookie(user));
    const std::string log = captured.text();
    EXPECT_EQ(a.result_int(), 500);
    EXPECT_EQ(a.body(), "Internal Server Error");
    // A failed issue sends no redirect to the client, not even an error one.
    EXPECT_FALSE(a.count(http::field::location));
    EXPECT_NE(
        log.find(" ERROR vantorel::web::oauth_as: issuing authorization code error=inserting authorization "
                 "code\n"),
        std::string::npos)
        << log;
  }
}

// A redirect whose location holds a control byte is never written: a header split by it could
// smuggle another header (or a whole answer) to the browser.
TEST(RedirectResponse, ControlBytesInTheLocationAre500s) {
  auto router = std::make_shared<vantorel::web::Router>();
  // Handlers that call redirect_response directly: a CRLF in the location, a DEL, a plain URI, and
  // a line feed in the second argument.
  router->add(http::verb::get, "/split", [](Request&) -> asio::awaitable<Response> {
    co_return redirect_response("http://localhost/cb\r\nSet-Cookie: evil=1", std::string("token"));
  });
  router->add(http::verb::get, "/del", [](Request&) -> asio::awaitable<Response> {
    co_return redirect_response("http://localhost/\x7f", std::nullopt);
  });
  router->add(http::verb::get, "/plain", [](Request&) -> asio::awaitable<Response> {
    co_return redirect_response("http://localhost/cb?a=1", std::nullopt);
  });
  router->add(http::verb::get, "/bad-token", [](Request&) -> asio::awaitable<Response> {
    co_return redirect_response("http://localhost/cb", std::string("a\nb"));
  });
  ServedRouter served(router);
  // Installed so that the logged error can be seen in the captured stderr.
  install_test_log();
  for (const char* path : {"/split", "/del"}) {
    CapturedStderr captured;
    RawClient c(served.port());
    c.send(http_get(path));
    auto a = c.read_response();
    const std::string log = captured.text();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->result_int(), 500) << path;
    EXPECT_EQ(a->body(), "Internal Server Error");
    // Neither the location nor any cookie is written when the location holds a control byte.
    EXPECT_FALSE(a->count(http::field::location));
    EXPECT_FALSE(a->count(http::field::set_cookie));
    EXPECT_NE(
        log.find(" ERROR vantorel::web::oauth_as: writing redirect error=redirect location holds a control "
                 "character\n"),
        std::string::npos)
        << log;
  }
  // A control byte in the second argument does not stop the redirect: the 302 still goes out, with
  // no Set-Cookie.
  for (const char* path : {"/plain", "/bad-token"}) {
    RawClient c(served.port());
    c.send(http_get(path));
    auto a = c.read_response();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->result_int(), 302);
    EXPECT_EQ((*a)[http::field::location],
              path == std::string_view("/plain") ? "http://localhost/cb?a=1" : "http://localhost/cb");
    EXPECT_FALSE(a->count(http::field::set_cookie));
  }
}

}  // namespace
