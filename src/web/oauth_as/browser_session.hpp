// Browser sessions: the whole session of a signing-in browser travels in one signed cookie,
// `vtr_session`; the service keeps no session table. The token is
// base64url(payload) "." base64url(HMAC-SHA-256(payload)), the payload being the record as
// compact JSON. Only tokens signed with the session key open again.
#pragma once

#include <boost/beast/http/field.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/crypto.hpp"
#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"

namespace vantorel::web {

inline constexpr std::string_view kSessionCookie = "vtr_session";

struct BrowserSession {
  std::string hub_state;                 // state of the Hub authorization request
  std::string pkce_verifier;             // PKCE verifier of that request
  std::optional<std::string> return_to;  // local path to resume once signed in
  std::optional<std::int64_t> user_id;   // set once the browser is signed in

  bool operator==(const BrowserSession&) const = default;
};

// The compact JSON payload: absent optional members are left out, never written as null.
std::string session_payload(const BrowserSession& session);

sablewick::Expected<std::string, sablewick::Error> seal_session_token(const crypto::Key& session_key,
                                                                      const BrowserSession& session);
// Refuses every token the session key did not sign; the signature is checked in constant time
// before the payload is read at all.
sablewick::Expected<BrowserSession, sablewick::Error> open_session_token(const crypto::Key& session_key,
                                                                         std::string_view token);

// The `vtr_session` value in one `cookie` header value, or none. A value holding bytes other
// than tab and printable ASCII is unusable as a whole.
std::optional<std::string> session_cookie_from_header(std::string_view cookie_header);
// The `vtr_session` value of a request's header fields (boost::beast::http::fields): only its
// first `cookie` header is looked at. A template, so that this header needs only Beast's field
// names and not its header container.
template <class Fields>
std::optional<std::string> session_cookie_value(const Fields& headers) {
  const auto it = headers.find(boost::beast::http::field::cookie);
  if (it == headers.end()) return std::nullopt;
  const auto value = it->value();
  return session_cookie_from_header(std::string_view(value.data(), value.size()));
}

// The session of a cookie value; a missing, malformed, foreign or altered token is simply no
// session (the reason is of no use to anyone and is not logged).
std::optional<BrowserSession> read_browser_session(const std::optional<std::string>& cookie_value,
                                                   const crypto::Key& session_key);

// The `set-cookie` value that carries a session token: a browser-session cookie (no expiry)
// for the whole site, hidden from scripts, HTTPS only, sent on top-level navigations. None when
// the token holds a control character, which a header must not carry.
std::optional<std::string> session_set_cookie(std::string_view token);

// The start-up error for a session key that decoded to `decoded_length` bytes instead of 32.
sablewick::Error session_key_length_error(std::size_t decoded_length);

}  // namespace vantorel::web
