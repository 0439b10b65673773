// The positioned JSON reader. Messages, and the index at which each one is reported, follow the
// streaming deserializer whose error texts the tracker client passes on (see json_reader.hpp).
#include "sablewick/json_reader.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <charconv>
#include <cmath>
#include <limits>

#include "sablewick/text.hpp"

namespace sablewick::json {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Only these four bytes count as whitespace. A form feed, for example, ends up as an unexpected
// character.
bool is_ws(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Encodes a code point as one to four UTF-8 bytes. For example, U+00E9 gives 0xC3 0xA9, and
// U+1F600 gives four bytes starting with 0xF0.
void push_utf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number text that does not fit a double is too large (rather than too small): the
// decimal position of its first significant digit, plus its exponent, is above zero.
bool overflows(std::string_view t) {
  // For example, "1e400" has magnitude 1 plus exponent 400, so it is too large. "0.0001e-400" has
  // magnitude -3 (three zeros before the first significant digit) plus -400, so it is too small.
  // Exponent digits are capped at 1e9 so the accumulation cannot overflow.
  std::size_t i = t.empty() || t[0] != '-' ? 0 : 1;
  long long magnitude = 0;
  bool significant = false;
  while (i < t.size() && is_digit(t[i])) {
    if (t[i] != '0') significant = true;
    if (significant) ++magnitude;
    ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) {
      if (!significant && t[i] == '0') --magnitude;
      if (t[i] != '0') significant = true;
      ++i;
    }
  }
  // A text of zeros only has no significant digit and is never treated as too large.
  if (!significant) return false;
  long long exp = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    for (; i < t.size() && is_digit(t[i]); ++i) exp = std::min(exp * 10 + (t[i] - '0'), 1'000'000'000LL);
  }
  return magnitude + (neg ? -exp : exp) > 0;
}

}  // namespace

std::string ReadError::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Uses the same wording as describe_value, so the text and tree paths describe a number alike.
std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::signed_int:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::floating:
      return "floating point `" + format_float(n.f) + "`";
  }
  return {};
}

std::string describe_value(const Value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case boost::json::kind::int64:
      return "integer `" + std::to_string(v.get_int64()) + "`";
    case boost::json::kind::uint64:
      return "integer `" + std::to_string(v.get_uint64()) + "`";
    case boost::json::kind::double_:
      return "floating point `" + format_float(v.get_double()) + "`";
    case boost::json::kind::string:
      return "string " + text::debug_quote(v.get_string());
    case boost::json::kind::array:
      return "sequence";
    case boost::json::kind::object:
      return "map";
  }
  return {};
}

// ---- ReadContext

bool ReadContext::custom(std::string message) {
  // Position 0/0 means no position. TextReader::fix_position fills in the cursor later.
  error_ = ReadError{std::move(message), 0, 0};
  failed_ = true;
  return false;
}

bool ReadContext::invalid_type(std::string_view found, std::string_view expecting) {
  return custom("invalid type: " + std::string(found) + ", expected " + std::string(expecting));
}

bool ReadContext::invalid_value(std::string_view found, std::string_view expecting) {
  return custom("invalid value: " + std::string(found) + ", expected " + std::string(expecting));
}

bool ReadContext::invalid_length(std::size_t length, std::string_view expecting) {
  return custom("invalid length " + std::to_string(length) + ", expected " + std::string(expecting));
}

bool ReadContext::missing_field(std::string_view name) {
  return custom("missing field `" + std::string(name) + "`");
}

bool ReadContext::duplicate_field(std::string_view name) {
  return custom("duplicate field `" + std::string(name) + "`");
}

bool ReadContext::invalid_type(const Value& found, std::string_view expecting) {
  return invalid_type(describe_value(found), expecting);
}

// ---- TextReader: cursor and errors

int TextReader::peek_ws() {
  while (index_ < text_.size() && is_ws(text_[index_])) ++index_;
  // Whitespace is consumed, but the returned byte is not. The result is negative at the end of the
  // text, which callers test with c < 0.
  return peek_byte();
}

TextReader::Position TextReader::position_of(std::size_t index) const {
  Position p{1, 0};
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

bool TextReader::set_error(std::string message, Position p) {
  error_ = ReadError{std::move(message), p.line, p.column};
  failed_ = true;
  return false;
}

bool TextReader::error(std::string message) {
  return set_error(std::move(message), position_of(index_));
}

bool TextReader::peek_error(std::string message) {
  // Reports one past the cursor, which is the 1-based column of the byte not yet eaten. In "[1
  // 2]", the '2' at index 3 is reported at column 4. At the end of the text the index is clamped
  // to the size.
  return set_error(std::move(message), position_of(std::min(index_ + 1, text_.size())));
}

void TextReader::fix_position() {
  if (failed_ && error_.line == 0) {
    const auto p = position_of(index_);
    error_.line = p.line;
    error_.column = p.column;
  }
}

bool TextReader::enter() {
  // Each opening bracket spends one unit of remaining_depth_. The bracket that brings it to zero
  // fails, and since it is not eaten yet, peek_error points at the bracket itself.
  if (--remaining_depth_ == 0) return peek_error(std::string(kRecursionLimit));
  return true;
}

bool TextReader::invalid_type(std::string_view expecting) {
  std::string found;
  // The value found is read in full to describe it. A malformed literal therefore reports its own
  // syntax error instead, while arrays and objects are named without being read.
  switch (peek_byte()) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-':
    case '0' ... '9': {
      Number n;
      if (!parse_number(n)) return false;
      found = describe_number(n);
      break;
    }
    case '"':
      eat();
      if (!parse_string(scratch_)) return false;
      found = "string " + text::debug_quote(scratch_);
      break;
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return peek_error(std::string(kExpectedValue));
  }
  // The resulting error has no position yet. fix_position places it right after the value just
  // read, for example after a string's closing quote.
  ReadContext::invalid_type(found, expecting);
  fix_position();
  return false;
}

// ---- scalars

bool TextReader::parse_ident(std::string_view rest) {
  // The caller has already eaten the first letter. index_ moves before the comparison, so a
  // mismatch is reported after the wrong byte.
  for (const char expected : rest) {
    if (index_ >= text_.size()) return error(std::string(kEofValue));
    if (text_[index_++] != expected) return error(std::string(kExpectedIdent));
  }
  return true;
}

// Called after the opening quote. Runs of plain bytes are copied in bulk between escapes. UTF-8
// validity is checked once on the whole decoded result, and a failure is reported after the
// closing quote.
bool TextReader::parse_string(std::string& out) {
  out.clear();
  std::size_t start = index_;
  for (;;) {
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++index_;
    }
    if (index_ == text_.size()) return error(std::string(kEofString));
    const char c = text_[index_];
    if (c == '"') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      if (!text::is_valid_utf8(out)) return error(std::string(kInvalidCodePoint));
      return true;
    }
    if (c == '\\') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      if (!parse_escape(out)) return false;
      start = index_;
    } else {
      // The control byte is consumed first, so the error points just past it.
      ++index_;
      return error(std::string(kControlCharacter));
    }
  }
}

bool TextReader::parse_escape(std::string& out) {
  // Called after the backslash. An unknown escape letter is reported after that letter, because
  // index_ has already moved past it.
  if (index_ >= text_.size()) return error(std::string(kEofString));
  switch (text_[index_++]) {
    case '"':
      out.push_back('"');
      break;
    case '\\':
      out.push_back('\\');
      break;
    case '/':
      out.push_back('/');
      break;
    case 'b':
      out.push_back('\b');
      break;
    case 'f':
      out.push_back('\f');
      break;
    case 'n':
      out.push_back('\n');
      break;
    case 'r':
      out.push_back('\r');
      break;
    case 't':
      out.push_back('\t');
      break;
    case 'u':
      return parse_unicode_escape(out);
    default:
      return error(std::string(kInvalidEscape));
  }
  return true;
}

bool TextReader::decode_hex_escape(std::uint16_t& out) {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return error(std::string(kEofString));
  }
  std::uint16_t v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(text_[index_ + k]);
    ok = ok && h >= 0;
    v = static_cast<std::uint16_t>(v * 16 + (h < 0 ? 0 : h));
  }
  index_ += 4;
  if (!ok) return error(std::string(kInvalidEscape));
  out = v;
  return true;
}

bool TextReader::parse_unicode_escape(std::string& out) {
  std::uint16_t n1;
  if (!decode_hex_escape(n1)) return false;
  // A trailing surrogate cannot start a pair. This test must come before the leading-surrogate
  // range test, because code units in this range would otherwise be encoded directly.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error(std::string(kLoneSurrogate));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    push_utf8(n1, out);
    return true;
  }
  // A leading surrogate: the trailing one must follow as a second escape.
  for (const char expected : {'\\', 'u'}) {
    if (index_ >= text_.size()) return error(std::string(kEofString));
    if (text_[index_++] != expected) return error(std::string(kEndOfHexEscape));
  }
  std::uint16_t n2;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error(std::string(kLoneSurrogate));
  push_utf8(((static_cast<std::uint32_t>(n1) - 0xD800) << 10 | (n2 - 0xDC00)) + 0x10000, out);
  return true;
}

// Integer digits are accumulated into a u64 while they fit. A fraction, an exponent or an overflow
// hands the whole text to finish_float. A leading zero followed by a digit ("01") is rejected.
bool TextReader::parse_number(Number& out) {
  const std::size_t start = index_;
  bool positive = true;
  if (peek_byte() == '-') {
    eat();
    positive = false;
  }
  if (index_ >= text_.size()) return error(std::string(kEofValue));
  const char first = text_[index_++];
  std::uint64_t significand = 0;
  bool overflowed = false;  // past u64: the integer is read as a float
  if (first == '0') {
    if (is_digit(peek_byte())) return peek_error(std::string(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    while (is_digit(peek_byte())) {
      const auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
      // Adding the digit would pass u64's maximum: the significand is already above max/10, or
      // equal to it and the digit is above max % 10 (5). For example, "18446744073709551616"
      // overflows on its last digit and is then read as a double.
      if (significand >= max / 10 && (significand > max / 10 || digit > max % 10)) {
        overflowed = true;
        while (is_digit(peek_byte())) eat();
        break;
      }
      eat();
      significand = significand * 10 + digit;
    }
  } else {
    return error(std::string(kInvalidNumber));
  }

  const int c = peek_byte();
  const bool fraction_or_exponent = c == '.' || c == 'e' || c == 'E';
  if (c == '.') {
    eat();
    const std::size_t digits = index_;
    while (is_digit(peek_byte())) eat();
    if (index_ == digits) {
      // "1." at the end of the text is an EOF error, and "1.x" is an invalid number reported at
      // the "x".
      return peek_error(std::string(index_ < text_.size() ? kInvalidNumber : kEofValue));
    }
  }
  if (const int e = peek_byte(); e == 'e' || e == 'E') {
    eat();
    if (const int s = peek_byte(); s == '+' || s == '-') eat();
    // "1e" and "1e+" end in an EOF error. "1ex" is an invalid number reported after the "x".
    if (index_ >= text_.size()) return error(std::string(kEofValue));
    if (!is_digit(text_[index_++])) return error(std::string(kInvalidNumber));
    while (is_digit(peek_byte())) eat();
  }
  if (!fraction_or_exponent && !overflowed) {
    if (positive) {
      out.kind = Number::Kind::unsigned_int;
      out.u = significand;
      return true;
    }
    // -0 and integers below i64's minimum are floats.
    const auto negated = static_cast<std::int64_t>(0 - significand);
    if (negated < 0) {
      out.kind = Number::Kind::signed_int;
      out.i = negated;
      return true;
    }
  }
  return finish_float(start, positive, out);
}

bool TextReader::finish_float(std::size_t start, bool positive, Number& out) {
  // The text includes the minus sign. An out-of-range result is split by overflows(): too large is
  // an error, while too small becomes a zero of the number's sign. For example, "1e400" fails and
  // "-1e-400" gives -0.0.
  const std::string_view t = text_.substr(start, index_ - start);
  double d = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    if (overflows(t)) return error(std::string(kNumberOutOfRange));
    d = positive ? 0.0 : -0.0;
  } else if (r.ec != std::errc{} || std::isinf(d)) {
    return error(std::string(kNumberOutOfRange));
  }
  out.kind = Number::Kind::floating;
  out.f = d;
  return true;
}

// Used by typed reads. A value that cannot start a number is described through invalid_type
// instead of being parsed.
bool TextReader::read_number(Number& out, std::string_view expecting) {
  const int c = peek_ws();
  if (c < 0) return peek_error(std::string(kEofValue));
  if (c == '-' || is_digit(c)) return parse_number(out);
  return invalid_type(expecting);
}

// ---- untyped values

bool TextReader::parse_value(Value& out) {
  // Builds a tree value. Arrays and objects recurse through parse_value, bounded by enter(), and
  // on failure `out` holds the part read so far.
  const int c = peek_ws();
  if (c < 0) return peek_error(std::string(kEofValue));
  switch (c) {
    case 'n':
      eat();
      out = nullptr;
      return parse_ident("ull");
    case 't':
      eat();
      out = true;
      return parse_ident("rue");
    case 'f':
      eat();
      out = false;
      return parse_ident("alse");
    case '-':
    case '0' ... '9': {
      Number n;
      if (!parse_number(n)) return false;
      // Integers keep Boost's convention: int64 whenever they fit, uint64 above.
      if (n.kind == Number::Kind::unsigned_int) {
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          out = static_cast<std::int64_t>(n.u);
        else
          out = n.u;
      } else if (n.kind == Number::Kind::signed_int) {
        out = n.i;
      } else {
        out = n.f;
      }
      return true;
    }
    case '"':
      eat();
      if (!parse_string(scratch_)) return false;
      out = boost::json::string(scratch_);
      return true;
    case '[': {
      if (!enter()) return false;
      eat();
      boost::json::array& a = out.emplace_array();
      bool ok = true, first = true;
      for (;;) {
        const Step step = next_element(first);
        if (step == Step::end) break;
        // The slot is appended before its value is parsed, so a failure leaves a null element in
        // the partial array.
        if (step == Step::failed || !parse_value(a.emplace_back(nullptr))) {
          ok = false;
          break;
        }
      }
      // leave() runs on both paths, so the depth budget is restored whether or not the container
      // was read.
      leave();
      if (ok) return end_seq();
      // The error is already recorded. This step eats a closing bracket (or a comma) only to move
      // the cursor, and fix_position then uses that cursor only if the error still has no
      // position.
      end_seq_after_error();
      fix_position();
      return false;
    }
    case '{': {
      if (!enter()) return false;
      eat();
      boost::json::object& o = out.emplace_object();
      bool ok = true, first = true;
      std::string key;
      for (;;) {
        const Step step = next_key(first, key);
        if (step == Step::end) break;
        Value member;
        if (step == Step::failed || !object_colon() || !parse_value(member)) {
          ok = false;
          break;
        }
        // A repeated key keeps the place of its first occurrence and takes the later value.
        o.insert_or_assign(key, std::move(member));
      }
      leave();
      if (ok) return end_map();
      end_map_after_error();
      fix_position();
      return false;
    }
    default:
      return peek_error(std::string(kExpectedValue));
  }
}

// ---- skipping unknown members: no tree, no recursion, no depth limit, strings not decoded

bool TextReader::ignore_integer() {
  // Checks number syntax without computing a value, so "1e999" passes here although parse_number
  // would reject it. The caller eats any minus, and a lone "-" at the end gives "invalid number"
  // instead of EOF.
  const int first = index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : 0;
  if (first == '0') {
    if (is_digit(peek_byte())) return peek_error(std::string(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek_byte())) eat();
  } else {
    return error(std::string(kInvalidNumber));
  }
  if (peek_byte() == '.') {
    eat();
    const std::size_t digits = index_;
    while (is_digit(peek_byte())) eat();
    // Unlike parse_number, "1." at the end of the text is an invalid number, not an EOF error.
    if (index_ == digits) return peek_error(std::string(kInvalidNumber));
  }
  if (const int e = peek_byte(); e == 'e' || e == 'E') {
    eat();
    if (const int s = peek_byte(); s == '+' || s == '-') eat();
    const int d = index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : 0;
    if (!is_digit(d)) return error(std::string(kInvalidNumber));
    while (is_digit(peek_byte())) eat();
  }
  return true;
}

bool TextReader::ignore_str() {
  for (;;) {
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++index_;
    }
    if (index_ == text_.size()) return error(std::string(kEofString));
    const char c = text_[index_];
    if (c == '"') {
      ++index_;
      return true;
    }
    if (c != '\\') return error(std::string(kControlCharacter));
    ++index_;
    if (index_ >= text_.size()) return error(std::string(kEofString));
    switch (text_[index_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        std::uint16_t ignored;
        if (!decode_hex_escape(ignored)) return false;
        break;
      }
      default:
        return error(std::string(kInvalidEscape));
    }
  }
}

bool TextReader::skip_value() {
  // The nesting is tracked on this stack instead of the call stack, so deep input cannot exhaust
  // the stack and enter() is never consulted.
  std::vector<char> open;  // the enclosing arrays and objects, innermost last
  for (;;) {
    const int c = peek_ws();
    if (c < 0) return peek_error(std::string(kEofValue));
    bool opened = false;
    switch (c) {
      case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        eat();
        if (!ignore_integer()) return false;
        break;
      case '0' ... '9':
        if (!ignore_integer()) return false;
        break;
      case '"':
        eat();
        if (!ignore_str()) return false;
        break;
      case '[':
      case '{':
        eat();
        open.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        return peek_error(std::string(kExpectedValue));
    }
    if (open.empty()) return true;
    // Right after an opening bracket no comma may follow. A comma there, or one before a closer as
    // in "[1,]", falls back to the top of the loop and gives "expected value".
    bool accept_comma = !opened;
    for (;;) {
      const char frame = open.back();
      const int n = peek_ws();
      if (n == ',' && accept_comma) {
        eat();
        break;
      }
      // The closer is tested before the comma rule, so "[]" and "{}" close at once. After a
      // closer, only a comma or the next closer may follow.
      if ((n == ']' && frame == '[') || (n == '}' && frame == '{')) {
        eat();
        open.pop_back();
        if (open.empty()) return true;
        accept_comma = true;
        continue;
      }
      if (n < 0) return peek_error(std::string(frame == '[' ? kEofList : kEofObject));
      if (accept_comma) {
        return peek_error(std::string(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd));
      }
      break;
    }
    // In an object, each member after '{' or ',' needs a key string and a colon before its value
    // is skipped at the top of the loop.
    if (open.back() == '{') {
      const int q = peek_ws();
      if (q != '"') return peek_error(std::string(q < 0 ? kEofObject : kKeyMustBeString));
      eat();
      if (!ignore_str()) return false;
      const int colon = peek_ws();
      if (colon != ':') return peek_error(std::string(colon < 0 ? kEofObject : kExpectedColon));
      eat();
    }
  }
}

// ---- arrays and objects

TextReader::Step TextReader::next_element(bool& first) {
  // The first element needs no comma and each later one exactly one. "[1 2]" gives "expected `,`
  // or `]`", and "[1,]" gives "trailing comma", both at the offending byte.
  int c = peek_ws();
  if (c == ']') return Step::end;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    // The comma expression records the error and then returns failed.
    if (!first) return peek_error(std::string(kExpectedListCommaOrEnd)), Step::failed;
    first = false;
  } else {
    return peek_error(std::string(kEofList)), Step::failed;
  }
  if (c == ']') return peek_error(std::string(kTrailingComma)), Step::failed;
  if (c < 0) return peek_error(std::string(kEofValue)), Step::failed;
  return Step::item;
}

// Same rules as next_element, plus the key string. "{1:2}" gives "key must be a string", and the
// opening quote is eaten before parse_string.
TextReader::Step TextReader::next_key(bool& first, std::string& key) {
  int c = peek_ws();
  if (c == '}') return Step::end;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) return peek_error(std::string(kExpectedObjectCommaOrEnd)), Step::failed;
    first = false;
  } else {
    return peek_error(std::string(kEofObject)), Step::failed;
  }
  if (c == '"') {
    eat();
    return parse_string(key) ? Step::item : Step::failed;
  }
  if (c == '}') return peek_error(std::string(kTrailingComma)), Step::failed;
  if (c < 0) return peek_error(std::string(kEofValue)), Step::failed;
  return peek_error(std::string(kKeyMustBeString)), Step::failed;
}

bool TextReader::object_colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  // At the end of the text the error is "EOF while parsing an object", and any other byte gives
  // "expected `:`".
  return peek_error(std::string(c < 0 ? kEofObject : kExpectedColon));
}

bool TextReader::end_seq() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    // The comma is eaten and the next byte decides the message: ']' means a trailing comma, and
    // anything else means the sequence had more than was read.
    return peek_error(std::string(peek_ws() == ']' ? kTrailingComma : kTrailingCharacters));
  }
  return peek_error(std::string(c < 0 ? kEofList : kTrailingCharacters));
}

bool TextReader::end_map() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return peek_error(std::string(kTrailingComma));
  return peek_error(std::string(c < 0 ? kEofObject : kTrailingCharacters));
}

// Moves the cursor only to improve the position of an error that has none. It consumes a closing
// bracket, or a comma and the whitespace after it.
void TextReader::end_seq_after_error() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
  } else if (c == ',') {
    eat();
    peek_ws();
  }
}

void TextReader::end_map_after_error() {
  if (peek_ws() == '}') eat();
}

bool TextReader::end() {
  // Only whitespace may follow the top-level value. For example, "{} x" gives "trailing
  // characters" at the "x".
  if (peek_ws() >= 0) return peek_error(std::string(kTrailingCharacters));
  return true;
}

}  // namespace sablewick::json
