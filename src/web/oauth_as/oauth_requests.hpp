// The requests of the authorization server that come as form-urlencoded text: the query of
// /authorize, the form body of /token, and the query Hub sends the browser back to the callback
// with. Each is read by the decoders of web/http/form_decoding.hpp.
#pragma once

#include <optional>
#include <string>

#include "web/http/form_decoding.hpp"

namespace vantorel::web {

// The query of /authorize.
struct AuthorizeQuery {
  std::optional<std::string> response_type;
  std::optional<std::string> client_id;
  std::optional<std::string> redirect_uri;
  std::optional<std::string> code_challenge;
  std::optional<std::string> code_challenge_method;
  std::optional<std::string> state;
  std::optional<std::string> scope;
  std::optional<std::string> consent;        // set by the consent page's form
  std::optional<std::string> consent_token;  // the form's proof that it is the page's answer

  bool operator==(const AuthorizeQuery&) const = default;
};

// The form body of /token.
struct TokenRequest {
  std::optional<std::string> grant_type;
  std::optional<std::string> code;
  std::optional<std::string> redirect_uri;
  std::optional<std::string> client_id;
  std::optional<std::string> code_verifier;
  std::optional<std::string> refresh_token;

  bool operator==(const TokenRequest&) const = default;
};

// The query Hub sends the browser back to /oauth/hub/callback with.
struct HubCallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;

  bool operator==(const HubCallbackQuery&) const = default;
};

}  // namespace vantorel::web
