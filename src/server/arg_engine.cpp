/*
 * Decodes JSON tool arguments into C++ fields and describes those fields as JSON Schema. Each
 * decode_field overload returns no message on success, and otherwise a message worded "invalid
 * type: …, expected …" or "invalid value: …". The found part of that message names the JSON kind
 * and the value met. The optional overloads map null to an empty optional. field_schema builds the
 * schema of one field per ArgKind, and root_schema wraps the fields into the schema of the whole
 * argument object.
 */
#include "server/arg_engine.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "sablewick/text.hpp"

namespace vantorel::server::detail {
namespace {

namespace json = boost::json;

// The shortest text that reads back as the same double, always with a "." or an exponent so
// that it never looks like an integer ("10.0", "2.5", "1e20").
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  const auto e = s.find('e');
  if (e == std::string::npos) {
    // Fixed notation with no point, such as "10" for 10.0, gets ".0" so the text still reads as a
    // float.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // to_chars writes "1e+20" and "1e-07"; the exponent is shown without sign padding.
  std::string mantissa = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool negative = false;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    negative = exp[0] == '-';
    exp.erase(0, 1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mantissa + "e" + (negative ? "-" : "") + exp;
}

// What a decoding message says was found, by the JSON value met.
std::string found(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return v.get_bool() ? "boolean `true`" : "boolean `false`";
    // Each case quotes the value, so -3 reads "integer `-3`" and 2.5 reads "floating point `2.5`".
    case json::kind::int64: return "integer `" + std::to_string(v.get_int64()) + "`";
    case json::kind::uint64: return "integer `" + std::to_string(v.get_uint64()) + "`";
    case json::kind::double_: return "floating point `" + float_text(v.get_double()) + "`";
    case json::kind::string: return "string " + sablewick::text::debug_quote(v.get_string());
    case json::kind::array: return "sequence";
    case json::kind::object: return "map";
  }
  return "unknown";
}

std::string invalid_type(const json::value& v, std::string_view wanted) {
  return "invalid type: " + found(v) + ", expected " + std::string(wanted);
}

std::string invalid_value(const json::value& v, std::string_view wanted) {
  return "invalid value: " + found(v) + ", expected " + std::string(wanted);
}

}  // namespace

FieldResult decode_field(const json::value& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = std::string(v.get_string());
  return std::nullopt;
}

FieldResult decode_field(const json::value& v, std::uint32_t& out) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  // A non-negative integer can arrive as either int64 or uint64, so both kinds are checked before
  // the type error.
  if (v.is_int64()) {
    const std::int64_t i = v.get_int64();
    // The range check comes before the cast: -1 or 4294967296 is refused as an invalid value
    // instead of wrapping.
    if (i < 0 || i > static_cast<std::int64_t>(max)) return invalid_value(v, "u32");
    out = static_cast<std::uint32_t>(i);
    return std::nullopt;
  }
  if (v.is_uint64()) {
    const std::uint64_t u = v.get_uint64();
    if (u > max) return invalid_value(v, "u32");
    out = static_cast<std::uint32_t>(u);
    return std::nullopt;
  }
  return invalid_type(v, "u32");
}

FieldResult decode_field(const json::value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  // Non-null values go through the plain overload, which writes into the optional emplaced here.
  return decode_field(v, out.emplace());
}

FieldResult decode_field(const json::value& v, std::optional<std::uint32_t>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  return decode_field(v, out.emplace());
}

FieldResult decode_field(const json::value& v, std::optional<std::int64_t>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (v.is_int64()) {
    out = v.get_int64();
    return std::nullopt;
  }
  // A uint64 value only exists above the int64 range.
  if (v.is_uint64()) return invalid_value(v, "i64");
  return invalid_type(v, "i64");
}

FieldResult decode_field(const json::value& v, std::optional<std::vector<std::string>>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> items;
  items.reserve(v.get_array().size());
  for (const auto& item : v.get_array()) {
    // The first non-string element ends decoding with its own message, and out keeps its earlier
    // value.
    if (!item.is_string()) return invalid_type(item, "a string");
    items.emplace_back(item.get_string());
  }
  out = std::move(items);
  return std::nullopt;
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

json::object field_schema(ArgKind kind, std::string_view description) {
  json::object s;
  // Optional kinds declare their type as a pair such as ["string", "null"], matching the null that
  // decode_field accepts.
  const auto nullable = [](std::string_view base) { return json::array{json::string(base), "null"}; };
  switch (kind) {
    case ArgKind::String: s["type"] = "string"; break;
    case ArgKind::OptString: s["type"] = nullable("string"); break;
    case ArgKind::U32:
      s["type"] = "integer";
      s["format"] = "uint32";
      s["minimum"] = 0;
      break;
    case ArgKind::OptU32:
      s["type"] = nullable("integer");
      s["format"] = "uint32";
      s["minimum"] = 0;
      break;
    case ArgKind::OptI64:
      s["type"] = nullable("integer");
      s["format"] = "int64";
      break;
    case ArgKind::OptStrings:
      s["type"] = nullable("array");
      s["items"] = json::object{{"type", "string"}};
      break;
  }
  s["description"] = description;
  // Kinds that is_required rejects also get "default": null.
  if (!is_required(kind)) s["default"] = nullptr;
  return s;
}

json::object root_schema(std::string_view title, json::object properties, json::array required) {
  json::object root;
  root["type"] = "object";
  // An empty properties object or required list is left out of the schema instead of being written
  // empty.
  if (!properties.empty()) root["properties"] = std::move(properties);
  if (!required.empty()) root["required"] = std::move(required);
  root["title"] = title;
  root["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  return root;
}

}  // namespace vantorel::server::detail
