#include "crypto/base64.hpp"

#include <sodium.h>

#include <array>
#include <string>

namespace vantorel::crypto {

namespace {

using sablewick::Error;
using sablewick::Expected;

constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

using Table = std::array<std::uint8_t, 256>;

constexpr Table make_table(char c62, char c63) {
  Table t{};
  for (auto& v : t) v = kInvalid;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::uint8_t>(i);
    t['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint8_t>(52 + i);
  t[static_cast<unsigned char>(c62)] = 62;
  t[static_cast<unsigned char>(c63)] = 63;
  return t;
}

constexpr Table kStandard = make_table('+', '/');
constexpr Table kUrlSafe = make_table('-', '_');

enum class Padding { Canonical, None };

Error invalid_symbol(std::size_t offset, std::uint8_t byte) {
  return Error("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

// Decodes in two stages. Every complete group but the last may hold alphabet symbols only; the
// last group (complete or not) is where padding may stand, so it is examined on its own. The
// first fault in reading order is reported, except that a stray non-symbol as the single
// trailing byte (a line break left at the end, typically) is named before anything else.
Expected<Bytes, Error> decode(std::string_view text, const Table& table, Padding padding) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;

  if (rem == 1) {
    const std::uint8_t last = in[len - 1];
    if (last != kPad && table[last] == kInvalid) return sablewick::unexpected(invalid_symbol(len - 1, last));
  }

  std::size_t body = len - rem;
  if (rem == 0) body = body >= 4 ? body - 4 : 0;

  Bytes out;
  out.reserve(len / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const std::uint8_t v = table[in[i + j]];
      if (v == kInvalid) return sablewick::unexpected(invalid_symbol(i + j, in[i + j]));
      group = (group << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }

  // The last group.
  std::array<std::uint8_t, 4> values{};
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t i = body; i < len; ++i) {
    const std::uint8_t b = in[i];
    if (b == kPad) {
      // Padding may only follow the second or third symbol of a group.
      if (i - body < 2) return sablewick::unexpected(invalid_symbol(i, b));
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    // A symbol after padding: the padding was not at the end.
    if (pads > 0) return sablewick::unexpected(invalid_symbol(first_pad, kPad));
    const std::uint8_t v = table[b];
    if (v == kInvalid) return sablewick::unexpected(invalid_symbol(i, b));
    last_symbol = b;
    values[symbols++] = v;
  }

  // One symbol alone cannot carry a whole byte.
  if (len > 0 && symbols < 2) {
    return sablewick::unexpected(Error("Invalid input length: " + std::to_string(body + symbols)));
  }
  if (padding == Padding::Canonical && (symbols + pads) % 4 != 0) {
    return sablewick::unexpected(Error("Invalid padding"));
  }
  if (padding == Padding::None && pads > 0) return sablewick::unexpected(Error("Invalid padding"));

  const std::uint32_t group = (std::uint32_t{values[0]} << 26) | (std::uint32_t{values[1]} << 20) |
                              (std::uint32_t{values[2]} << 14) | (std::uint32_t{values[3]} << 8);
  const std::size_t bytes = symbols * 6 / 8;
  // Bits of the last symbol that fall beyond the decoded bytes must be zero, or two different
  // texts would decode to the same bytes.
  const std::uint32_t unused = ~std::uint32_t{0} >> (bytes * 8);
  if ((group & unused) != 0) {
    return sablewick::unexpected(Error("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                                       std::to_string(body + symbols - 1) + "."));
  }
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(group >> (24 - 8 * i)));
  return out;
}

void encode_append(std::string& out, std::span<const std::uint8_t> data, int variant) {
  const std::size_t at = out.size();
  const std::size_t length = sodium_base64_encoded_len(data.size(), variant);
  out.resize(at + length);
  sodium_bin2base64(out.data() + at, length, data.data(), data.size(), variant);
  out.pop_back();  // the terminating NUL that libsodium counts in the length
}

std::string encode(std::span<const std::uint8_t> data, int variant) {
  std::string out;
  encode_append(out, data, variant);
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> data) {
  return encode(data, sodium_base64_VARIANT_ORIGINAL);
}

void base64_encode_append(std::string& out, std::span<const std::uint8_t> data) {
  encode_append(out, data, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode(std::span<const std::uint8_t> data) {
  return encode(data, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

Expected<Bytes, Error> base64_decode(std::string_view text) {
  return decode(text, kStandard, Padding::Canonical);
}

Expected<Bytes, Error> base64url_decode(std::string_view text) {
  return decode(text, kUrlSafe, Padding::None);
}

}  // namespace vantorel::crypto
