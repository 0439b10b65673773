#include "crypto/crypto.hpp"

#include <sodium.h>

#include <cstdlib>

namespace vantorel::crypto {

namespace {

using sablewick::Error;
using sablewick::Expected;

// libsodium reports a failed AEAD operation as a bare -1: there is no detail to pass on.
constexpr const char* kCipherError = "opaque AEAD error";

constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(kNonceBytes == 24 && kTagBytes == 16);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kKeyBytes);
static_assert(crypto_auth_hmacsha256_KEYBYTES == kKeyBytes);

// Plaintexts of this length and above are refused as an error value: the ChaCha20 block
// counter under the AEAD (RFC 8439) allows no more. libsodium's XChaCha20 entry point
// advertises a wider limit, so the check cannot be left to it.
constexpr std::uint64_t kPlaintextLimit = (std::uint64_t{1} << 38) - 64;
static_assert(kPlaintextLimit == 274'877'906'880);

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::array<std::uint8_t, crypto_hash_sha256_BYTES> sha256(std::string_view input) {
  ensure_crypto();
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes_of(input).data(), input.size());
  return digest;
}

}  // namespace

void ensure_crypto() {
  // sodium_init picks the fastest implementations and opens the random source; without it the
  // random source is unusable, which no caller could recover from.
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();
    return true;
  }();
  (void)ready;
}

Expected<Bytes, Error> seal_secret(const Key& key, std::string_view plaintext) {
  ensure_crypto();
  if (plaintext.size() >= kPlaintextLimit) {
    return sablewick::unexpected(Error(std::string("AEAD encryption failed: ") + kCipherError));
  }
  Bytes sealed(kNonceBytes + plaintext.size() + kTagBytes);
  randombytes_buf(sealed.data(), kNonceBytes);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kNonceBytes, &written,
                                                 bytes_of(plaintext).data(), plaintext.size(), nullptr, 0,
                                                 nullptr, sealed.data(), key.data()) != 0) {
    return sablewick::unexpected(Error(std::string("AEAD encryption failed: ") + kCipherError));
  }
  return sealed;
}

Expected<std::string, Error> open_secret(const Key& key, std::span<const std::uint8_t> sealed) {
  ensure_crypto();
  if (sealed.size() < kNonceBytes) {
    return sablewick::unexpected(Error("ciphertext too short: " + std::to_string(sealed.size()) + " bytes"));
  }
  const Error failed(std::string("AEAD decryption failed: ") + kCipherError);
  const auto body = sealed.subspan(kNonceBytes);
  if (body.size() < kTagBytes) return sablewick::unexpected(failed);
  std::string plain(body.size() - kTagBytes, '\0');
  unsigned long long written = 0;
  // libsodium checks the tag in constant time before it decrypts anything.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &written,
                                                 nullptr, body.data(), body.size(), nullptr, 0, sealed.data(),
                                                 key.data()) != 0) {
    return sablewick::unexpected(failed);
  }
  plain.resize(written);
  return plain;
}

std::string random_base64url(std::size_t n) {
  ensure_crypto();
  Bytes raw(n);
  randombytes_buf(raw.data(), raw.size());
  std::string text = base64url_encode(raw);
  sodium_memzero(raw.data(), raw.size());
  return text;
}

std::string random_token() {
  return random_base64url(32);
}

std::string sha256_hex(std::string_view input) {
  const auto digest = sha256(input);
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());  // lower-case
  hex.pop_back();
  return hex;
}

Mac hmac_sha256(const Key& key, std::string_view message) {
  ensure_crypto();
  Mac mac{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, bytes_of(message).data(), message.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  return mac;
}

std::string pkce_s256_challenge(std::string_view verifier) {
  return base64url_encode(sha256(verifier));
}

bool verify_pkce_s256(std::string_view verifier, std::string_view challenge) {
  const std::string expected = pkce_s256_challenge(verifier);
  return equal_constant_time(bytes_of(expected), bytes_of(challenge));
}

bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  ensure_crypto();
  if (a.size() != b.size()) return false;  // lengths are public; only contents must not leak
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

Error master_key_length_error(std::size_t decoded_length) {
  return Error("master key must decode to " + std::to_string(kKeyBytes) + " bytes, got " +
               std::to_string(decoded_length));
}

}  // namespace vantorel::crypto
