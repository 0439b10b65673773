// Discovery and dynamic client registration over loopback HTTP with a real SQLite file: the two
// metadata documents byte for byte, the callbacks /register accepts and refuses, the registration
// answer and the stored row, and every refusal in its order.
#include <regex>
#include <set>

#include "oauth_service_fixture.hpp"
#include "support/captured_stderr.hpp"

namespace {

namespace http = boost::beast::http;
using namespace vtr::test;

using ClientRegistration = OAuthService;

std::string json_post(std::string_view body) {
  return http_post_form("/register", body, "", "application/json");
}

// An accepted loopback callback of exactly `bytes` bytes.
std::string sized_uri(std::size_t bytes) {
  const std::string base = "http://localhost:1/";
  return base + std::string(bytes - base.size(), 'a');
}

std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The most one registration keeps: redirect URIs that take 1024 bytes together as stored (the
// JSON array ["...","..."]) and `name` (256 bytes).
std::string largest_registration(std::string_view name) {
  return R"({"client_name":")" + std::string(name) + R"(","redirect_uris":[")" + sized_uri(512) + "\",\"" +
         sized_uri(505) + "\"]}";
}

TEST_F(ClientRegistration, MetadataDocumentsExactly) {
  struct Case {
    const char* path;
    std::string body;
  };
  const Case cases[] = {
      {"/.well-known/oauth-protected-resource",
       R"({"resource":"https://mcp.example.com","authorization_servers":["https://mcp.example.com"],)"
       R"("bearer_methods_supported":["header"],"scopes_supported":["offline_access"]})"},
      {"/.well-known/oauth-authorization-server",
       R"({"issuer":"https://mcp.example.com","authorization_endpoint":"https://mcp.example.com/authorize",)"
       R"("token_endpoint":"https://mcp.example.com/token","registration_endpoint":"https://mcp.example.com/register",)"
       R"("response_types_supported":["code"],"grant_types_supported":["authorization_code","refresh_token"],)"
       R"("code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none",)"
       R"("client_secret_basic"],"scopes_supported":["offline_access"]})"},
  };
  for (const Case& c : cases) {
    const auto a = send(http_get(c.path));
    EXPECT_EQ(a.result_int(), 200) << c.path;
    EXPECT_EQ(a[http::field::content_type], "application/json") << c.path;
    EXPECT_EQ(a.body(), c.body) << c.path;
  }
}

// Each callback alone: accepted ones are stored as sent, refused ones store nothing.
TEST_F(ClientRegistration, AcceptedAndRefusedCallbacks) {
  const char* accepted[] = {
      "http://localhost:33418/callback",
      "http://127.0.0.1/cb",
      "http://LOCALHOST:1/x",  // lower-cased by the parser
      "http://127.1/",         // read as 127.0.0.1
      "http://[::1]:8080/cb",
      "https://claude.ai/api/mcp/auth_callback",
      "https://claude.com/api/mcp/auth_callback",
      // Control bytes (JSON-escaped here) outside the host: the parser drops or encodes them.
      R"(http://localhost:1/c\tb\n)",
      R"(\u0001http://127.0.0.1:2/c\u0001b?q=\u007f)",
      R"(http://localhost:3/cb\r\nSet-Cookie: a=1)",
  };
  for (const char* uri : accepted) {
    const auto a = send(json_post(std::string(R"({"redirect_uris":[")") + uri + "\"]}"));
    EXPECT_EQ(a.result_int(), 201) << uri << ": " << a.body();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_clients"), static_cast<std::int64_t>(std::size(accepted)));

  const char* refused[] = {
      "https://localhost/cb",
      "http://localhost.example/cb",
      "http://127.0.0.2/cb",
      "/cb",
      "https://claude.ai/api/mcp/auth_callback/",
      "https://claude.com/api/mcp/auth_callback?x=1",
      "https://Claude.ai/api/mcp/auth_callback",
      "https://claude.ai:443/api/mcp/auth_callback",
      R"(http://local\u0001host/cb)",
  };
  for (const char* uri : refused) {
    const auto a = send(json_post(std::string(R"({"redirect_uris":[")") + uri + "\"]}"));
    EXPECT_EQ(a.result_int(), 400) << uri;
    EXPECT_EQ(a[http::field::content_type], "application/json") << uri;
    EXPECT_EQ(
        a.body(),
        R"({"error":"invalid_redirect_uri","error_description":"redirect_uri is not an allowed callback )"
        R"j((Claude callback or loopback)"})j")
        << uri;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_clients"), static_cast<std::int64_t>(std::size(accepted)));
}

TEST_F(ClientRegistration, AnswerAndStoredRow) {
  struct Case {
    std::string body;
    std::string answer_name;  // as the answer writes it
    const char* stored_name;  // the column, "NULL" for none
  };
  const Case cases[] = {
      {R"({"client_name":"Desk \"app\"","redirect_uris":["http://localhost:1/a","http://localhost:1/a"],)"
       R"("grant_types":["client_credentials"],"token_endpoint_auth_method":"client_secret_post","scope":"x"})",
       R"("Desk \"app\"")", "Desk \"app\""},
      {R"({"redirect_uris":["http://localhost:1/a","http://localhost:1/a"],"client_name":null})", "null",
       "NULL"},
      {R"({"redirect_uris":["http://localhost:1/a","http://localhost:1/a"]})", "null", "NULL"},
      {R"({"redirect_uris":["http://localhost:1/a","http://localhost:1/a"],"client_name":""})", R"("")", ""},
  };
  std::set<std::string> ids;
  for (const Case& c : cases) {
    const auto before = vantorel::db::now_unix();
    const auto a = send(json_post(c.body));
    ASSERT_EQ(a.result_int(), 201) << c.body << ": " << a.body();
    EXPECT_EQ(a[http::field::content_type], "application/json");
    std::smatch m;
    const std::string body = a.body();
    ASSERT_TRUE(std::regex_match(
        body, m,
        std::regex(
            R"j(\{"client_id":"([A-Za-z0-9_-]{43})","redirect_uris":\["http://localhost:1/a",)j"
            R"("http://localhost:1/a"\],"client_name":)" +
            std::regex_replace(c.answer_name, std::regex(R"([\\"])"), R"(\$&)") +
            R"(,"token_endpoint_auth_method":"none","grant_types":\["authorization_code","refresh_token"\],)"
            R"("response_types":\["code"\]\})")))
        << body;
    const std::string id = m[1];
    ids.insert(id);

    auto row = run(vantorel::db::get_oauth_client(*state().pool, id));
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->redirect_uris, R"(["http://localhost:1/a","http://localhost:1/a"])");
    EXPECT_EQ((*row)->client_name.value_or("NULL"), c.stored_name);
    EXPECT_FALSE((*row)->client_secret_hash);
    EXPECT_FALSE((*row)->metadata);
    EXPECT_GE((*row)->created_at, before);
    EXPECT_LE((*row)->created_at, vantorel::db::now_unix());
  }
  // The same body twice is two clients.
  EXPECT_EQ(ids.size(), std::size(cases));
}

TEST_F(ClientRegistration, RefusalsInTheirOrder) {
  auto uris = [](int n, const std::string& last = "http://localhost:1/cb") {
    std::string out = "[";
    for (int i = 1; i < n; ++i) out += "\"http://localhost:1/cb" + std::to_string(i) + "\",";
    return out + "\"" + last + "\"]";
  };
  const std::string none =
      R"({"error":"invalid_redirect_uri","error_description":"at least one redirect_uri is required"})";
  const std::string too_many =
      R"({"error":"invalid_redirect_uri","error_description":"at most 20 redirect_uris may be registered"})";
  const std::string refused =
      R"({"error":"invalid_redirect_uri","error_description":"redirect_uri is not an allowed callback )"
      R"j((Claude callback or loopback)"})j";
  const std::string uri_too_long =
      R"({"error":"invalid_redirect_uri","error_description":"redirect_uri may be at most 512 bytes long"})";
  const std::string fragment =
      R"({"error":"invalid_redirect_uri","error_description":"redirect_uri must not contain a fragment"})";
  const std::string uris_too_long =
      R"({"error":"invalid_redirect_uri","error_description":"redirect_uris may take at most 1024 bytes )"
      R"(together"})";
  const std::string name_too_long =
      R"({"error":"invalid_client_metadata","error_description":"client_name may be at most 256 bytes long"})";
  const AnswerCase cases[] = {
      {"no content type", http_post_form("/register", R"({"redirect_uris":[]})", "", std::nullopt), 415,
       "Expected request with `Content-Type: application/json`"},
      {"form content type",
       http_post_form("/register", "redirect_uris=x", "", "application/x-www-form-urlencoded"), 415,
       "Expected request with `Content-Type: application/json`"},
      {"not JSON", json_post("{redirect_uris"), 400, "Failed to parse the request body as JSON: ", true},
      {"uris a string", json_post(R"({"redirect_uris":"http://localhost/cb"})"), 422,
       "Failed to deserialize the JSON body into the target type: ", true},
      {"uris null", json_post(R"({"redirect_uris":null})"), 422,
       "Failed to deserialize the JSON body into the target type: ", true},
      {"no uris", json_post(R"({"client_name":"x"})"), 400, none},
      {"empty list", json_post(R"({"redirect_uris":[]})"), 400, none},
      {"21 uris", json_post(R"({"redirect_uris":)" + uris(21) + "}"), 400, too_many},
      // Every URI is put to the callback rule before the count is looked at.
      {"21 uris, one refused", json_post(R"({"redirect_uris":)" + uris(21, "https://evil.example/") + "}"),
       400, refused},
      {"one refused among accepted", json_post(R"({"redirect_uris":)" + uris(3, "http://127.0.0.2/") + "}"),
       400, refused},
      {"body over 64 KiB",
       json_post(R"({"redirect_uris":["http://localhost/)" + std::string(64 * 1024, 'a') + "\"]}"), 413,
       "Payload Too Large"},
      {"uri of 513 bytes", json_post(R"({"redirect_uris":)" + uris(2, sized_uri(513)) + "}"), 400,
       uri_too_long},
      // Every URI is put to the callback rule before any length is looked at.
      {"refused uri of 513 bytes",
       json_post(R"({"redirect_uris":)" + uris(2, "https://evil.example/" + std::string(492, 'a')) + "}"),
       400, refused},
      {"uri of 513 bytes, then a refused one",
       json_post(R"({"redirect_uris":[")" + sized_uri(513) + R"(","https://evil.example/"]})"), 400, refused},
      {"fragment", json_post(R"({"redirect_uris":)" + uris(2, "http://localhost:1/cb#x") + "}"), 400,
       fragment},
      {"empty fragment", json_post(R"({"redirect_uris":["http://[::1]/cb#"]})"), 400, fragment},
      {"1025 bytes together", json_post(R"({"redirect_uris":[")" + sized_uri(512) + "\",\"" + sized_uri(506) + "\"]}"),
       400, uris_too_long},
      // Stored in JSON, a quote takes two bytes.
      {"quotes count twice",
       json_post(R"({"redirect_uris":["http://localhost:1/)" + repeated("\\\"", 300) + R"(","http://localhost:2/)" +
                 repeated("\\\"", 300) + "\"]}"),
       400, uris_too_long},
      // Every URI is looked at before the sum.
      {"too long together, one refused",
       json_post(R"({"redirect_uris":[")" + sized_uri(512) + "\",\"" + sized_uri(512) +
                 "\",\"https://evil.example/\"]}"),
       400, refused},
      // 257 bytes in 129 characters: the limit counts bytes.
      {"name of 257 bytes",
       json_post(R"({"client_name":")" + repeated("\xC3\xA9", 128) +
                 R"(a","redirect_uris":["http://localhost/"]})"),
       400, name_too_long},
  };
  for (const AnswerCase& c : cases) {
    const auto a = expect_answer(c);
    // Plain-text refusals quote the reader's message on the request: never to be sniffed as HTML.
    if (a[http::field::content_type] == "text/plain; charset=utf-8") {
      EXPECT_EQ(a["X-Content-Type-Options"], "nosniff") << c.name;
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_clients"), 0);

  // Twenty is the most one registration keeps.
  const auto twenty = send(json_post(R"({"redirect_uris":)" + uris(20) + "}"));
  EXPECT_EQ(twenty.result_int(), 201) << twenty.body();
  const auto largest = send(json_post(largest_registration(repeated("\xC3\xA9", 128))));
  EXPECT_EQ(largest.result_int(), 201) << largest.body();
}

// A flood of registrations whose users never sign in: past the cap the oldest of them make room,
// so the store keeps to the cap's disk budget, while a client that has had a code issued stays,
// and so does a registration made while its user signs in.
TEST_F(ClientRegistration, PendingRegistrationsStayWithinTheirCap) {
  constexpr std::int64_t kCap = 8;
  svc_.restart([](vantorel::web::AppState& s) { s.max_pending_clients = kCap; });
  const std::string kVerifier = "verifier-of-at-least-forty-three-characters-0123";
  const std::int64_t user = make_user();
  const std::string authorized = register_client();
  ASSERT_FALSE(issue_code(authorized, user, kVerifier).empty());

  const std::string body = largest_registration(std::string(256, 'n'));
  const auto flood = [&](std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) ASSERT_EQ(send(json_post(body)).result_int(), 201);
  };
  const auto pending = [&] {
    return count(
        "SELECT COUNT(*) FROM oauth_clients c WHERE NOT EXISTS "
        "(SELECT 1 FROM authorization_codes a WHERE a.client_id = c.client_id)");
  };
  const auto pages = [&] { return count("PRAGMA page_count"); };

  const std::string first_pending = register_client();
  const std::int64_t pages_before = pages();
  flood(kCap - 1);
  EXPECT_EQ(pending(), kCap);
  const std::int64_t pages_at_cap = pages();
  ASSERT_GT(pages_at_cap, pages_before);
  const std::int64_t pages_per_registration = (pages_at_cap - pages_before + kCap - 2) / (kCap - 1);

  flood(10 * kCap);
  EXPECT_EQ(pending(), kCap);
  // The pages the dropped rows freed are used again: the file grows by no more than the new row,
  // which stands beside the cap's rows until its insert's drop, and one more for the free pages'
  // layout.
  EXPECT_LE(pages(), pages_at_cap + 2 * pages_per_registration);
  flood(10 * kCap);
  EXPECT_LE(pages(), pages_at_cap + 2 * pages_per_registration);
  EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_clients WHERE client_id = '" + first_pending + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_clients WHERE client_id = '" + authorized + "'"), 1);

  // An honest client registers while the flood goes on; its user signs in and consents.
  const std::string honest = register_client();
  flood(kCap - 1);
  ASSERT_FALSE(issue_code(honest, user, kVerifier).empty());
  flood(10 * kCap);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM oauth_clients WHERE client_id IN ('" + honest + "', '" + authorized + "')"),
      2);
  EXPECT_EQ(pending(), kCap);
}

// Whichever step of the registration's transaction fails, it is the insert that failed, as the
// log says, and nothing is stored; the earlier pending client, which the insert would have
// dropped, stays.
TEST_F(ClientRegistration, StoreFailuresAreALogged500) {
  svc_.restart([](vantorel::web::AppState& s) { s.max_pending_clients = 1; });
  const std::string earlier = register_client();
  struct Case {
    const char* name;
    std::string breaks;  // SQL run before the request
    std::string mends;   // SQL run after it
    bool hold_write_lock = false;
  };
  const Case cases[] = {
      {"insert",
       "CREATE TRIGGER refuse BEFORE INSERT ON oauth_clients BEGIN SELECT RAISE(ABORT, 'disk on fire'); END",
       "DROP TRIGGER refuse"},
      {"drop of the earlier pending client",
       "CREATE TRIGGER refuse BEFORE DELETE ON oauth_clients BEGIN SELECT RAISE(ABORT, 'disk on fire'); END",
       "DROP TRIGGER refuse"},
      // A deferred foreign key that the insert leaves dangling is refused only by the commit.
      {"commit",
       "CREATE TABLE anchor (id INTEGER PRIMARY KEY); CREATE TABLE dangling (anchor_id INTEGER REFERENCES "
       "anchor(id) DEFERRABLE INITIALLY DEFERRED); CREATE TRIGGER refuse AFTER INSERT ON oauth_clients "
       "BEGIN INSERT INTO dangling VALUES (1); END",
       "DROP TRIGGER refuse; DROP TABLE dangling; DROP TABLE anchor"},
      // Another connection holds the write lock past the busy time-out: the transaction cannot begin.
      {"begin", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.breaks.empty()) exec(c.breaks);
    const auto holder = c.hold_write_lock ? svc_.held_write_lock() : nullptr;
    CapturedStderr captured;
    const auto a = send(json_post(R"({"redirect_uris":["http://localhost/cb"]})"));
    const std::string log = captured.text();
    if (holder) {
      ASSERT_TRUE(holder->exec("ROLLBACK"));
    }
    if (!c.mends.empty()) exec(c.mends);
    EXPECT_EQ(a.result_int(), 500);
    EXPECT_EQ(a[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(a.body(), "Internal Server Error");
    EXPECT_NE(log.find(" ERROR vantorel::web::oauth_as: registering client error=inserting oauth client\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("disk on fire"), std::string::npos) << log;
    EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_clients"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_clients WHERE client_id = '" + earlier + "'"), 1);
  }
  // The store mended, the next registration takes the earlier one's place.
  register_client();
  EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_clients WHERE client_id = '" + earlier + "'"), 0);
}

}  // namespace
