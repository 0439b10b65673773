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

// Every registration here goes through this helper with the JSON content type, so only the
// content-type refusals below call http_post_form directly.
std::string json_post(std::string_view body) {
  return http_post_form("/register", body, "", "application/json");
}

// Both discovery documents are compared as exact strings, so member order and spacing matter as
// well as values; equivalent JSON serialized differently fails this test.
TEST_F(ClientRegistration, MetadataDocumentsExactly) {
  struct Case {
    const char* path;
    std::string body;
  };
  // The token endpoint is advertised with both "none" and "client_secret_basic", although the
  // registration answers in AnswerAndStoredRow report "none" even when another method is asked
  // for.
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
  // Loopback hosts with any port and path are accepted, and so are the two fixed https callback
  // URLs; the inline notes mark host spellings the parser normalizes before the check.
  const char* accepted[] = {
      "http://localhost:33418/callback",
      "http://127.0.0.1/cb",
      "http://LOCALHOST:1/x",  // lower-cased by the parser
      "http://127.1/",         // read as 127.0.0.1
      "http://[::1]:8080/cb",
      "https://claude.ai/api/mcp/auth_callback",
      "https://claude.com/api/mcp/auth_callback",
  };
  // Each URI is registered alone, so the row count after the loop equals the number of accepted
  // URIs.
  for (const char* uri : accepted) {
    const auto a = send(json_post(std::string(R"({"redirect_uris":[")") + uri + "\"]}"));
    EXPECT_EQ(a.result_int(), 201) << uri << ": " << a.body();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_clients"), static_cast<std::int64_t>(std::size(accepted)));

  // A refusal comes from https on a loopback host, a host that only begins like localhost, another
  // 127 address, a relative path, or any change to the fixed callbacks. The changes covered are a
  // trailing slash, a query, the host's case and an explicit default port. Unlike the loopback
  // host, the fixed callbacks are not normalized before comparison.
  const char* refused[] = {
      "https://localhost/cb",
      "http://localhost.example/cb",
      "http://127.0.0.2/cb",
      "/cb",
      "https://claude.ai/api/mcp/auth_callback/",
      "https://claude.com/api/mcp/auth_callback?x=1",
      "https://Claude.ai/api/mcp/auth_callback",
      "https://claude.ai:443/api/mcp/auth_callback",
  };
  // The error body is the same for every refused URI, and the count check after the loop shows
  // that no refused URI left a row.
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

// Duplicate redirect URIs are kept both in the answer and in the stored row. The requested grant
// types, auth method and scope are ignored in favour of fixed values. client_name comes back as a
// string, an empty string or null, matching the stored column.
TEST_F(ClientRegistration, AnswerAndStoredRow) {
  struct Case {
    std::string body;
    std::string answer_name;  // as the answer writes it
    const char* stored_name;  // the column, "NULL" for none
  };
  // The first name holds escaped quotes: it is stored unescaped and written back escaped in the
  // answer.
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
    // Taking the time before the request lets created_at be checked between this moment and the
    // moment after the call.
    const auto before = vantorel::db::now_unix();
    const auto a = send(json_post(c.body));
    ASSERT_EQ(a.result_int(), 201) << c.body << ": " << a.body();
    EXPECT_EQ(a[http::field::content_type], "application/json");
    std::smatch m;
    const std::string body = a.body();
    // The client id must be 43 characters from the URL-safe base64 alphabet. Backslashes and
    // quotes in answer_name get a leading backslash before it is spliced into the pattern, so "a"
    // becomes \"a\".
    ASSERT_TRUE(std::regex_match(
        body, m,
        std::regex(
            R"j(\{"client_id":"([A-Za-z0-9_-]{43})","redirect_uris":\["http://localhost:1/a",)j"
            R"("http://localhost:1/a"\],"client_name":)" +
            std::regex_replace(c.answer_name, std::regex(R"([\\"])"), R"(\$&)") +
            R"(,"token_endpoint_auth_method":"none","grant_types":\["authorization_code","refresh_token"\],)"
            R"("response_types":\["code"\]\})")))
        << body;
    // Group 1 of the match is the client id, which the row lookup below uses.
    const std::string id = m[1];
    ids.insert(id);

    // The first check is on the lookup's result and the second is on the row inside it.
    auto row = run(vantorel::db::get_oauth_client(*state().pool, id));
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->redirect_uris, R"(["http://localhost:1/a","http://localhost:1/a"])");
    EXPECT_EQ((*row)->client_name.value_or("NULL"), c.stored_name);
    // None of these registrations stores a secret hash or metadata.
    EXPECT_FALSE((*row)->client_secret_hash);
    EXPECT_FALSE((*row)->metadata);
    EXPECT_GE((*row)->created_at, before);
    EXPECT_LE((*row)->created_at, vantorel::db::now_unix());
  }
  // The same body twice is two clients.
  EXPECT_EQ(ids.size(), std::size(cases));
}

// All refusals run against one database, and the final count of zero shows that none of them
// inserted a row before refusing.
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
  // The checks run in this order: content type (415), then JSON syntax (400), the types of the
  // members (422) and the number of URIs, and each URI last. A missing redirect_uris is refused
  // like an empty list, while a string or a null is a type fault. A body over 64 KiB is refused
  // with 413.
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
      // The count is checked before the callbacks: a long list is never walked.
      {"21 uris, one refused", json_post(R"({"redirect_uris":)" + uris(21, "https://evil.example/") + "}"),
       400, too_many},
      {"one refused among accepted", json_post(R"({"redirect_uris":)" + uris(3, "http://127.0.0.2/") + "}"),
       400, refused},
      {"body over 64 KiB",
       json_post(R"({"redirect_uris":["http://localhost/)" + std::string(64 * 1024, 'a') + "\"]}"), 413,
       "Payload Too Large"},
  };
  for (const AnswerCase& c : cases) expect_answer(c);
  EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_clients"), 0);

  // Twenty is the most one registration keeps.
  const auto a = send(json_post(R"({"redirect_uris":)" + uris(20) + "}"));
  // Twenty is accepted and twenty-one refused, which pins the limit at exactly 20.
  EXPECT_EQ(a.result_int(), 201) << a.body();
}

TEST_F(ClientRegistration, FailedInsertIsALogged500) {
  // The trigger aborts every insert into oauth_clients, which drives the handler into its
  // database-error path.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON oauth_clients BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  // stderr is captured only around this one request, so the log checks see just its lines.
  CapturedStderr captured;
  const auto a = send(json_post(R"({"redirect_uris":["http://localhost/cb"]})"));
  const std::string log = captured.text();
  EXPECT_EQ(a.result_int(), 500);
  EXPECT_EQ(a[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(a.body(), "Internal Server Error");
  // The log names the failing step but not the database's own message, and the client gets only a
  // generic plain-text 500.
  EXPECT_NE(log.find(" ERROR vantorel::web::oauth_as: registering client error=inserting oauth client\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("disk on fire"), std::string::npos) << log;
}

}  // namespace
