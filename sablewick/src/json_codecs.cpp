// The scalar codecs of the record engine.
#include <boost/json/string.hpp>

#include "sablewick/json_record.hpp"

namespace sablewick::json {

// Skips whitespace first. At the end of the text it reports EOF, and any value not starting with a
// quote becomes an invalid-type error describing what was found. The quote is eaten here because
// parse_string starts after it.
bool String::read(TextReader& r, std::string& out) {
  const int c = r.peek_ws();
  if (c < 0) return r.peek_error("EOF while parsing a value");
  if (c != '"') return r.invalid_type(expecting);
  r.eat();
  return r.parse_string(out);
}

bool String::read(ReadContext& r, Value&& v, std::string& out) {
  if (!v.is_string()) return r.invalid_type(v, expecting);
  const auto& s = v.get_string();
  out.assign(s.data(), s.size());
  return true;
}

// The first letter picks the value, and the rest of the literal must then match. "tru" at the end
// of the text gives an EOF error, and "trap" gives "expected ident".
bool Bool::read(TextReader& r, bool& out) {
  const int c = r.peek_ws();
  if (c < 0) return r.peek_error("EOF while parsing a value");
  if (c == 't' || c == 'f') {
    r.eat();
    out = c == 't';
    return r.parse_ident(out ? "rue" : "alse");
  }
  return r.invalid_type(expecting);
}

bool Bool::read(ReadContext& r, Value&& v, bool& out) {
  if (!v.is_bool()) return r.invalid_type(v, expecting);
  out = v.get_bool();
  return true;
}

namespace detail {

// Bounds are checked by the sign of the number. Unsigned values are compared only with max, and
// negative ones only with min, because number_of files every non-negative value as unsigned. For
// example, -1 against min 0 is an invalid value, and 3.0 is an invalid type for any integer.
bool accept_integer(ReadContext& r, const Number& n, std::int64_t min, std::uint64_t max,
                    std::string_view name) {
  switch (n.kind) {
    case Number::Kind::floating:
      return r.invalid_type(describe_number(n), name);
    case Number::Kind::unsigned_int:
      if (n.u > max) return r.invalid_value(describe_number(n), name);
      return true;
    case Number::Kind::signed_int:
      if (n.i < min) return r.invalid_value(describe_number(n), name);
      return true;
  }
  return true;
}

bool number_of(ReadContext& r, const Value& v, std::string_view expecting, Number& out) {
  // A non-negative int64 is stored as unsigned_int, so 5 read from a tree has the same kind as 5
  // parsed from text.
  if (v.is_int64()) {
    const std::int64_t i = v.get_int64();
    if (i >= 0) {
      out.kind = Number::Kind::unsigned_int;
      out.u = static_cast<std::uint64_t>(i);
    } else {
      out.kind = Number::Kind::signed_int;
      out.i = i;
    }
    return true;
  }
  if (v.is_uint64()) {
    out.kind = Number::Kind::unsigned_int;
    out.u = v.get_uint64();
    return true;
  }
  if (v.is_double()) {
    out.kind = Number::Kind::floating;
    out.f = v.get_double();
    return true;
  }
  return r.invalid_type(v, expecting);
}

}  // namespace detail

}  // namespace sablewick::json
