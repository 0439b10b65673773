/*
 * Checks the crypto helpers against fixed vectors and against their own contracts. Sealed secrets
 * must carry a fresh 24-byte nonce, then the ciphertext, then a 16-byte tag, a layout that
 * libsodium's XChaCha20-Poly1305 opens directly. Damaged, short or oversized input must come back
 * as an error with a fixed prefix, never as altered text. Further tests cover PKCE challenges,
 * random tokens, digests and the master key length message.
 */
#include "crypto/crypto.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/mman.h>

#include <set>

namespace {

using namespace vantorel::crypto;

// The key's bytes count up from `first`, wrapping past 255, so key_of(1) and key_of(2) differ in
// every byte.
Key key_of(std::uint8_t first) {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

TEST(Pkce, Rfc7636AppendixBVector) {
  EXPECT_EQ(pkce_s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_TRUE(verify_pkce_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                               "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

// Only the exact unpadded URL-safe challenge may match. Refused here: a trailing '=', the '+' and
// '/' alphabet, swapped letter case, an empty string, the challenge without its first character,
// and the right challenge with a changed verifier.
TEST(Pkce, NearMissChallengesAreRefused) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string right = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  std::string standard_alphabet = right;
  for (char& c : standard_alphabet) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  std::string other_case = right;
  for (char& c : other_case)
    c = std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c);
  for (const std::string& challenge :
       {right + "=", standard_alphabet, other_case, std::string(), right.substr(1)}) {
    EXPECT_FALSE(verify_pkce_s256(verifier, challenge)) << challenge;
  }
  EXPECT_FALSE(verify_pkce_s256(verifier + "x", right));
}

// The two seals differ because each draws a new nonce, yet both open to the same text. The empty
// text, a short token and 1000 bytes each grow by exactly 40 bytes.
TEST(Seal, RoundTripsWithFreshNonceAndFortyBytesOverhead) {
  const Key key = key_of(1);
  for (const std::string& plain : {std::string(), std::string("hub-access-token"), std::string(1000, 'x')}) {
    auto a = seal_secret(key, plain);
    auto b = seal_secret(key, plain);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), plain.size() + 40);
    EXPECT_NE(*a, *b) << "two seals of one plaintext must differ";
    auto opened_a = open_secret(key, *a);
    auto opened_b = open_secret(key, *b);
    ASSERT_TRUE(opened_a && opened_b);
    EXPECT_EQ(*opened_a, plain);
    EXPECT_EQ(*opened_b, plain);
  }
}

// Sealed "abc" is 43 bytes: nonce at 0..23, ciphertext at 24..26 and tag at 27..42, which is where
// the 24 + 16 bytes of overhead go.
TEST(Seal, MatchesLibsodiumLayoutNonceCiphertextTag) {
  const Key key = key_of(7);
  auto sealed = seal_secret(key, "abc");
  ASSERT_TRUE(sealed);
  // Decrypting the detached parts independently proves the layout.
  std::uint8_t plain[3];
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt_detached(plain, nullptr, sealed->data() + 24, 3,
                                                                sealed->data() + 27, nullptr, 0,
                                                                sealed->data(), key.data()),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), 3), "abc");
}

TEST(Seal, EveryAlteredByteAndWrongKeyAreDetected) {
  const Key key = key_of(1);
  auto sealed = seal_secret(key, "secret");
  ASSERT_TRUE(sealed);
  // A one-bit flip at any offset, in nonce, ciphertext and tag alike, must make opening fail with
  // the AEAD error.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    Bytes damaged = *sealed;
    damaged[i] ^= 0x01;
    auto r = open_secret(key, damaged);
    ASSERT_FALSE(r) << "byte " << i;
    EXPECT_EQ(r.error().message().rfind("AEAD decryption failed: ", 0), 0u);
  }
  auto wrong = open_secret(key_of(2), *sealed);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message().rfind("AEAD decryption failed: ", 0), 0u);
}

TEST(Seal, ShortInputs) {
  const Key key = key_of(1);
  struct Case {
    std::size_t length;
    std::string prefix;
  };
  // Below 24 bytes no nonce fits, and the error reports the length. From 24 bytes on, the input
  // reaches the cipher and is refused there, 40 bytes included, which is room enough for a nonce
  // and a tag that does not verify.
  for (const Case& c : {Case{0, "ciphertext too short: 0 bytes"}, Case{23, "ciphertext too short: 23 bytes"},
                        Case{24, "AEAD decryption failed: "}, Case{39, "AEAD decryption failed: "},
                        Case{40, "AEAD decryption failed: "}}) {
    auto r = open_secret(key, Bytes(c.length, 0));
    ASSERT_FALSE(r) << c.length;
    EXPECT_EQ(r.error().message().rfind(c.prefix, 0), 0u) << r.error().message();
  }
}

// A plaintext at the cipher's limit is refused as an error before a byte of it is read: the
// text lies in an inaccessible reservation, so any read would crash the test.
TEST(Seal, PlaintextAtTheCipherLimitIsAnError) {
  constexpr std::size_t kLimit = (std::size_t{1} << 38) - 64;
  // PROT_NONE with MAP_NORESERVE takes address space without memory, so the huge view costs
  // nothing unless a byte of it is read.
  void* area = ::mmap(nullptr, kLimit, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) GTEST_SKIP() << "cannot reserve the address space";
  auto r = seal_secret(key_of(1), std::string_view(static_cast<const char*>(area), kLimit));
  ::munmap(area, kLimit);
  // The result is checked only after the mapping is released, so a failed assertion cannot skip
  // the munmap.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("AEAD encryption failed: ", 0), 0u) << r.error().message();
}

// Fifty tokens must each be 43 characters of the URL-safe Base64 alphabet, and all fifty must
// differ.
TEST(RandomToken, FortyThreeUrlSafeCharactersAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string t = random_token();
    ASSERT_EQ(t.size(), 43u);
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Digest, Sha256HexIsLowerCase) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, HmacSha256MatchesReference) {
  // Reference value computed independently (Python's hmac module) for key 00..1f.
  const Mac mac = hmac_sha256(key_of(0), "vantorel");
  // Lower-case hex of each byte, high nibble first.
  std::string hex;
  for (std::uint8_t b : mac) {
    static const char* digits = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  EXPECT_EQ(hex, "e589f988fce1fab9f2b1f16172b19c2288a76b49316d7b9d8dfe6790ae6bce5d");
}

// The message carries the decoded length the key actually had, zero included.
TEST(KeyLength, ErrorText) {
  EXPECT_EQ(master_key_length_error(31).message(), "master key must decode to 32 bytes, got 31");
  EXPECT_EQ(master_key_length_error(0).message(), "master key must decode to 32 bytes, got 0");
}

}  // namespace
