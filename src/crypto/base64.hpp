// Base64 (RFC 4648) in the two forms the service speaks: the standard alphabet with canonical
// "=" padding (keys in the environment, attachment content, Basic credentials) and the URL-safe
// alphabet without padding (tokens, PKCE values, session cookies).
//
// Encoding goes through libsodium. The decoders are strict and hand-written because their
// messages are shown to users and must stay stable: they name the first fault found, exactly as
// "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {offset}." or "Invalid padding".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"

namespace vantorel::crypto {

using Bytes = std::vector<std::uint8_t>;

std::string base64_encode(std::span<const std::uint8_t> data);     // standard, padded
std::string base64url_encode(std::span<const std::uint8_t> data);  // URL-safe, unpadded
inline std::string base64url_encode(std::string_view text) {
  return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
// The standard padded form appended to `out`, so that a large encoding is written straight into
// the text that carries it; reserve base64_encoded_length(data.size()) + 1 there beforehand.
void base64_encode_append(std::string& out, std::span<const std::uint8_t> data);
constexpr std::size_t base64_encoded_length(std::size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

// Standard alphabet; padding must be exactly what the last group needs, the unused low bits of
// the last symbol must be zero, and nothing else (no white space, no line breaks) is accepted.
sablewick::Expected<Bytes, sablewick::Error> base64_decode(std::string_view text);
// URL-safe alphabet; any "=" is refused, otherwise as strict as the standard decoder.
sablewick::Expected<Bytes, sablewick::Error> base64url_decode(std::string_view text);

}  // namespace vantorel::crypto
