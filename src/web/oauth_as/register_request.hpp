// The JSON body of dynamic client registration (POST /register), read with the refusals that
// precede the handler: the content type, the JSON syntax, and the shape of the record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sablewick/expected.hpp"
#include "web/http/refusal.hpp"

namespace vantorel::web {

// Members other than these two are ignored. `redirect_uris` absent is the empty list; null or
// anything but a list of strings refuses the body. `client_name` absent or null is none. A member
// given twice refuses the body.
struct RegisterRequest {
  std::vector<std::string> redirect_uris;
  std::optional<std::string> client_name;

  bool operator==(const RegisterRequest&) const = default;
};

// True for a content type of JSON: application/json, or an application type whose subtype has
// the suffix "+json" (type and subtype compared without regard to ASCII case, parameters after a
// ";" allowed). The header must be visible ASCII and tabs.
bool is_json_content_type(std::optional<std::string_view> content_type);

// Refusals, in this order: 415 "Expected request with `Content-Type: application/json`" (no or
// another content type); 400 "Failed to parse the request body as JSON: " and the reader's
// message (not JSON); 422 "Failed to deserialize the JSON body into the target type: " and the
// reader's message (JSON, but not a RegisterRequest; a body that is no object or array is said
// to have been expected as "struct RegisterRequest").
sablewick::Expected<RegisterRequest, Refusal> decode_register_request(
    std::optional<std::string_view> content_type, std::string_view body);

}  // namespace vantorel::web
