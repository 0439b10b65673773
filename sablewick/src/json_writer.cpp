// The JSON writer (pretty and compact) and the float layout shared with the reader's messages.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <charconv>
#include <cmath>

#include "sablewick/json.hpp"
#include "sablewick/json_reader.hpp"

namespace sablewick::json {

// Worked cases for the layout below: 1234.5 gives "1.2345e+03", so the digits are "12345" and kk
// is 4, and the second branch writes "1234.5". 1e5 gives digits "1" and kk 6, so the first branch
// writes "100000.0". 1.2e-4 gives kk -3, so the third branch writes "0.00012". 1e-6 gives kk -5
// and 1e17 gives kk 18, so both fall to the exponent form, "1e-6" and "1e17".
std::string format_float(double d) {
  // The shortest round-trip digits come from to_chars in scientific form ("-1.234e+05"); they are
  // laid out again so that whole numbers keep a ".0" and only very large or small numbers use an
  // exponent, which Boost's own serializer does not do.
  // Boost's parser reads a number too large for a double (an argument of 1e999) as infinity, and
  // messages name such values too; to_chars writes those without an exponent to lay out.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Room for any double in scientific form, whose shortest output is well under 30 characters.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  int exp10 = 0;
  // from_chars does not accept a leading '+', so the sign is skipped when the exponent is
  // positive. A '-' is kept so that it parses as a negative exponent.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  const int n = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // value = 0.digits * 10^kk
  const int k = kk - n;      // value = digits * 10^k
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

// Indents two spaces per open container. The end_* methods pop their level first, so a closing
// bracket lines up with its opening line.
void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(2 * has_items_.size(), ' ');
}

// A key counts as an item of its object, so it takes the comma and the newline. The value after it
// stays on the same line, and a top-level value gets neither. Marking the level as having items is
// what makes the next sibling start with a comma.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (pretty_) newline_indent();
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t i) {
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}

void Writer::unsigned_integer(std::uint64_t u) {
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, u).ptr);
}

void Writer::number(double d) {
  // JSON has no NaN or infinity, so these are written as null. Returning into null() keeps
  // before_value from running twice for one value, which would emit a second comma.
  if (!std::isfinite(d)) return null();
  before_value();
  out_ += format_float(d);
}

void Writer::quote(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\r':
        out_ += "\\r";
        break;
      default:
        out_ += "\\u00";
        out_.push_back(hex[c >> 4]);
        out_.push_back(hex[c & 0xF]);
    }
  }
  out_.append(s.substr(run));
  out_.push_back('"');
}

void Writer::string(std::string_view s) {
  before_value();
  quote(s);
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  has_items_.push_back(false);
}

void Writer::key(std::string_view name) {
  before_value();
  quote(name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  // Must pair with an earlier begin_object, because it reads and pops the top level of has_items_.
  // An empty object is written as "{}", with no newline inside it.
  const bool items = has_items_.back();
  has_items_.pop_back();
  if (items && pretty_) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  has_items_.push_back(false);
}

void Writer::end_array() {
  const bool items = has_items_.back();
  has_items_.pop_back();
  if (items && pretty_) newline_indent();
  out_.push_back(']');
}

// Recurses once per level of nesting. Object members are written in the order the object stores
// them, with key() before each value.
void Writer::value(const Value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return null();
    case boost::json::kind::bool_:
      return boolean(v.get_bool());
    case boost::json::kind::int64:
      return integer(v.get_int64());
    case boost::json::kind::uint64:
      return unsigned_integer(v.get_uint64());
    case boost::json::kind::double_:
      return number(v.get_double());
    case boost::json::kind::string:
      return string(v.get_string());
    case boost::json::kind::array:
      begin_array();
      for (const auto& e : v.get_array()) value(e);
      return end_array();
    case boost::json::kind::object:
      begin_object();
      for (const auto& kv : v.get_object()) {
        key(kv.key());
        value(kv.value());
      }
      return end_object();
  }
}

std::string to_compact(const Value& v) {
  std::string out;
  Writer w(out, false);
  w.value(v);
  return out;
}

}  // namespace sablewick::json
