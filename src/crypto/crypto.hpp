// The cryptographic toolbox of the program: sealing secrets at rest, random bearer values, the
// digests under which codes and tokens are stored, HMAC and the PKCE S256 check. It knows nothing
// of HTTP or of the store: the state store seals with it, the http transport signs and checks.
// Everything here is stateless and safe to call from any thread at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto/base64.hpp"
#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"

namespace vantorel::crypto {

// A 32-byte symmetric key: the master key that seals Hub tokens, or the session key that signs
// browser sessions.
inline constexpr std::size_t kKeyBytes = 32;
using Key = std::array<std::uint8_t, kKeyBytes>;
using Mac = std::array<std::uint8_t, 32>;

// Initialises libsodium once per process; every function below calls it, so callers need not.
void ensure_crypto();

// XChaCha20-Poly1305 under `key` with a fresh random 24-byte nonce and no associated data.
// The result is nonce, ciphertext and 16-byte tag in that order: plaintext length + 40 bytes.
sablewick::Expected<Bytes, sablewick::Error> seal_secret(const Key& key, std::string_view plaintext);
// Reverses seal_secret. A wrong key, any changed byte and a truncated string are one and the
// same failure; nothing is decrypted unless the tag matches.
sablewick::Expected<std::string, sablewick::Error> open_secret(const Key& key,
                                                               std::span<const std::uint8_t> sealed);

// 32 bytes from the system's secure random source, base64url without padding (43 characters).
std::string random_token();
// `n` random bytes, base64url without padding.
std::string random_base64url(std::size_t n);

// SHA-256 of `input` as 64 lower-case hexadecimal digits: the stored form of codes and tokens.
std::string sha256_hex(std::string_view input);

// HMAC-SHA-256 of `message` under a 32-byte key.
Mac hmac_sha256(const Key& key, std::string_view message);

// The S256 code challenge of a PKCE verifier: base64url (no padding) of SHA-256 of its bytes.
std::string pkce_s256_challenge(std::string_view verifier);
// True when `challenge` is exactly the S256 challenge of `verifier`; compared in constant time.
bool verify_pkce_s256(std::string_view verifier, std::string_view challenge);

// Constant-time equality of two byte strings of the same length (false when lengths differ).
bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The start-up error for a master key that decoded to `decoded_length` bytes instead of 32.
sablewick::Error master_key_length_error(std::size_t decoded_length);

}  // namespace vantorel::crypto
