// The records the service reads from application/x-www-form-urlencoded text (request queries and
// form bodies), and their decoding.
//
// The text is split at "&" (empty pieces skipped), each piece at its first "=" (no "=": the empty
// value); "+" reads as a space, then percent escapes are decoded, and bytes that are not UTF-8
// become U+FFFD. Members may come in any order; unknown names are ignored; a member given twice,
// a missing required member or a number that does not read refuses the whole text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sablewick/expected.hpp"
#include "web/http/refusal.hpp"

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

// The query of /login/start.
struct LoginStartQuery {
  std::optional<std::string> return_to;

  bool operator==(const LoginStartQuery&) const = default;
};

// The form of /admin/allowlist/add and /admin/allowlist/remove.
struct AllowlistForm {
  std::string entry;  // required

  bool operator==(const AllowlistForm&) const = default;
};

// The form of /admin/settings.
struct SettingForm {
  std::string key;    // required
  std::string value;  // absent: the empty text

  bool operator==(const SettingForm&) const = default;
};

// The form of /admin/users/disable.
struct DisableUserForm {
  std::int64_t user_id = 0;  // required; decimal digits after an optional "+" or "-"

  bool operator==(const DisableUserForm&) const = default;
};

// The three decoders exist for the records above (R is one of them).

// Decodes form-urlencoded text into R; the error is the decoder's message, such as
// "duplicate field `state`" or "missing field `entry`".
template <class R>
sablewick::Expected<R, std::string> decode_urlencoded(std::string_view text);

// A request query (the raw text after "?", empty when there is none). Refused with 400
// "Failed to deserialize query string: " and the decoder's message.
template <class R>
sablewick::Expected<R, Refusal> decode_query(std::string_view raw_query);

// A form body with its request's content type (none when the header is missing). Refused with
// 415 "Form requests must have `Content-Type: application/x-www-form-urlencoded`" unless the
// header is visible ASCII and tabs and begins with "application/x-www-form-urlencoded" (bytes
// compared, so a charset parameter may follow and other capitalisation is refused); with 422
// "Failed to deserialize form body: " and the decoder's message when the body does not decode.
template <class R>
sablewick::Expected<R, Refusal> decode_form_body(std::optional<std::string_view> content_type,
                                                 std::string_view body);

}  // namespace vantorel::web
