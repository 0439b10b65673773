/*
 * Checks the exact JSON text of the authorization server's documents: the two metadata documents
 * built from one base URL, the answer to a client registration, and the OAuth error body. It also
 * checks how quotes and line breaks inside values are escaped.
 */
#include "web/oauth_as/oauth_documents.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vantorel::web;

TEST(OauthDocuments, ProtectedResourceMetadata) {
  // The comparison is byte for byte, so the member order and the absence of spaces are part of
  // what is checked. The base URL serves as both the resource and its only authorization server.
  EXPECT_EQ(protected_resource_metadata_json("https://svc.example/base"),
            R"({"resource":"https://svc.example/base","authorization_servers":["https://svc.example/base"],)"
            R"("bearer_methods_supported":["header"],"scopes_supported":["offline_access"]})");
}

TEST(OauthDocuments, AuthorizationServerMetadata) {
  // Each endpoint is the base URL with a path appended, and the issuer is the base itself; S256 is
  // the only PKCE method offered.
  EXPECT_EQ(authorization_server_metadata_json("https://svc.example/base"),
            R"({"issuer":"https://svc.example/base",)"
            R"("authorization_endpoint":"https://svc.example/base/authorize",)"
            R"("token_endpoint":"https://svc.example/base/token",)"
            R"("registration_endpoint":"https://svc.example/base/register",)"
            R"("response_types_supported":["code"],)"
            R"("grant_types_supported":["authorization_code","refresh_token"],)"
            R"("code_challenge_methods_supported":["S256"],)"
            R"("token_endpoint_auth_methods_supported":["none","client_secret_basic"],)"
            R"("scopes_supported":["offline_access"]})");
}

TEST(OauthDocuments, RegistrationAnswer) {
  // The second URI holds a double quote, which must come back escaped as \" both here and in the
  // redirect_uris_json array below.
  const std::vector<std::string> uris = {"http://localhost/cb", "http://127.0.0.1/a\"b"};
  EXPECT_EQ(registration_answer_json("cid", uris, std::string("My \"Tool\"")),
            R"({"client_id":"cid","redirect_uris":["http://localhost/cb","http://127.0.0.1/a\"b"],)"
            R"("client_name":"My \"Tool\"","token_endpoint_auth_method":"none",)"
            R"("grant_types":["authorization_code","refresh_token"],"response_types":["code"]})");
  // With no name, client_name stays in the answer as null rather than being left out.
  EXPECT_EQ(registration_answer_json("cid", {"http://localhost/cb"}, std::nullopt),
            R"({"client_id":"cid","redirect_uris":["http://localhost/cb"],"client_name":null,)"
            R"("token_endpoint_auth_method":"none","grant_types":["authorization_code","refresh_token"],)"
            R"("response_types":["code"]})");
  EXPECT_EQ(redirect_uris_json(uris), R"(["http://localhost/cb","http://127.0.0.1/a\"b"])");
  // An empty list gives an empty array, not null.
  EXPECT_EQ(redirect_uris_json({}), "[]");
}

TEST(OauthDocuments, OauthError) {
  EXPECT_EQ(
      oauth_error_json("invalid_redirect_uri", "at least one redirect_uri is required"),
      R"({"error":"invalid_redirect_uri","error_description":"at least one redirect_uri is required"})");
  // A real newline in the description comes back as the two characters backslash and n, and the
  // quotes as \".
  EXPECT_EQ(oauth_error_json("unsupported_grant_type", "unsupported grant_type: \"x\"\n"),
            R"({"error":"unsupported_grant_type","error_description":"unsupported grant_type: \"x\"\n"})");
}

}  // namespace
