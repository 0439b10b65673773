/*
 * Decodes single form-urlencoded components and reads integer members for the template decoders of
 * form_decoding_impl.hpp. decode_component turns each "+" into a space and each well-formed
 * percent escape into one byte, then repairs the result only when it is not UTF-8. read_integer
 * checks every digit itself before calling from_chars, so each failure carries the field's name
 * and one of three fixed messages.
 */
#include <charconv>

#include "sablewick/text.hpp"
#include "web/http/form_decoding_impl.hpp"

namespace vantorel::web::detail {

namespace {

using sablewick::Expected;
using sablewick::unexpected;

// The value 0..15 of a hexadecimal digit, or -1 for any other byte; decode_component treats -1 as
// "not an escape".
int hex_value(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string decode_component(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      bytes.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // Example: "%41" gives 4 * 16 + 1 = 65, the byte "A", and `i` skips both digits; "%zz" or a
      // "%4" at the end fails the test and is copied unchanged.
      bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      bytes.push_back(s[i]);
    }
  }
  // Example: "%FF" yields the lone byte 0xFF, which is not UTF-8 and so becomes U+FFFD.
  if (sablewick::text::is_valid_utf8(bytes)) return bytes;
  return sablewick::text::utf8_lossy(bytes);
}

Expected<std::int64_t, std::string> read_integer(std::string_view name, std::string_view text) {
  const auto fault = [&](std::string_view what) {
    return unexpected(std::string(name) + ": " + std::string(what));
  };
  if (text.empty()) return fault("cannot parse integer from empty string");
  const bool negative = text.front() == '-';
  std::string_view digits = text;
  if (text.front() == '+' || text.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return fault("invalid digit found in string");
  // The scan refuses text such as "12a", which from_chars would otherwise read as 12.
  for (const char c : digits)
    if (c < '0' || c > '9') return fault("invalid digit found in string");
  // from_chars takes the "-" itself but no "+".
  const std::string_view number = negative ? text : digits;
  std::int64_t value = 0;
  // Example: "-9223372036854775809" lies just below the 64-bit range and is refused as "too
  // small".
  if (std::from_chars(number.data(), number.data() + number.size(), value).ec ==
      std::errc::result_out_of_range)
    return fault(negative ? "number too small to fit in target type"
                          : "number too large to fit in target type");
  return value;
}

}  // namespace vantorel::web::detail
