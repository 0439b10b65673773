#include "web/oauth_as/consent_token.hpp"

#include <cstdint>
#include <span>

namespace vantorel::web {

namespace {

// Sets these messages apart from everything else the session key signs: a session payload is a
// JSON object and begins with "{", so no session signature is ever a consent token or the reverse.
constexpr std::string_view kLabel = "vantorel consent form\n";

// The length as 8 bytes, most significant first, then the bytes themselves.
void append_framed(std::string& out, std::string_view field) {
  const std::uint64_t length = field.size();
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xff));
  out.append(field);
}

}  // namespace

std::string consent_token(const crypto::Key& session_key, const BrowserSession& session,
                          const ConsentParams& params) {
  std::string message(kLabel);
  append_framed(message, session.hub_state);
  append_framed(message, session.user_id ? std::to_string(*session.user_id) : std::string());
  for (const auto& [name, value] : params) {
    append_framed(message, name);
    append_framed(message, value);
  }
  return crypto::base64url_encode(crypto::hmac_sha256(session_key, message));
}

bool consent_token_matches(std::string_view expected, const std::optional<std::string>& received) {
  if (!received) return false;
  const auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  return crypto::equal_constant_time(bytes(expected), bytes(*received));
}

}  // namespace vantorel::web
