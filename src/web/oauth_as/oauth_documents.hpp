// The JSON documents of the authorization server that do not depend on a request: the two
// metadata documents, the answer to a registration and the body of an OAuth error. All are
// compact JSON (no white space) with members in a fixed order, sent as kJsonContentType.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::web {

inline constexpr std::string_view kJsonContentType = "application/json";

// `base` is the public base URL without trailing "/".
// {"resource","authorization_servers","bearer_methods_supported","scopes_supported"}
std::string protected_resource_metadata_json(std::string_view base);
// {"issuer","authorization_endpoint","token_endpoint","registration_endpoint",
//  "response_types_supported","grant_types_supported","code_challenge_methods_supported",
//  "token_endpoint_auth_methods_supported","scopes_supported"}
std::string authorization_server_metadata_json(std::string_view base);

// The redirect URIs as one compact JSON array of strings, as stored with a client.
std::string redirect_uris_json(const std::vector<std::string>& redirect_uris);

// The redirect URIs stored with a client, read back: a JSON array of strings with nothing but
// white space around it. Any other text is an empty list: no redirect URI matches it.
std::vector<std::string> read_redirect_uris(std::string_view stored);

// The 201 answer of /register: {"client_id","redirect_uris","client_name" (null when none),
// "token_endpoint_auth_method","grant_types","response_types"}.
std::string registration_answer_json(std::string_view client_id,
                                     const std::vector<std::string>& redirect_uris,
                                     const std::optional<std::string>& client_name);

// The 200 answer of /token: {"access_token","token_type":"Bearer","expires_in","refresh_token",
// "scope"}. Without a scope the member is left out: RFC 6749 allows only a string there, and
// clients that read it as an optional string refuse null.
std::string token_answer_json(std::string_view access_token, std::int64_t expires_in,
                              std::string_view refresh_token, const std::optional<std::string>& scope);

// The body of a 400 OAuth error: {"error":code,"error_description":description}.
std::string oauth_error_json(std::string_view code, std::string_view description);

}  // namespace vantorel::web
