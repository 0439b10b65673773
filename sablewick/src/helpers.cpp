/*
 * Helpers for the API layer that work on text and JSON without any I/O. They percent-encode a
 * query value, decide from a content type or the opening of a body whether a response is HTML, and
 * turn epoch milliseconds into a proleptic Gregorian date. Dates are computed with floor division,
 * so instants before 1970 land on the right day. The JSON readers are tolerant: a member that is
 * missing or has the wrong type leaves an empty string or the field's default instead of failing.
 */
#include "sablewick/helpers.hpp"

#include <cstdio>

#include "sablewick/text.hpp"

namespace sablewick::api {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool starts_with_html_marker(std::string_view head, bool body) {
  const std::string lowered = text::ascii_lower(text::trim(text::utf8_lossy(head)));
  if (!body) return lowered.starts_with("text/html");
  return lowered.starts_with("<!doctype html") || lowered.starts_with("<html");
}

// Rounds toward negative infinity, unlike `/`. For example, floor_div(-1, 1000) is -1 where -1 /
// 1000 is 0. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 to a proleptic Gregorian (year, month, day); exact for every int64 input
// in range (H. Hinnant's civil_from_days).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Months count from March (mp 0 gives m 3), so January and February belong to the next year. For
  // example, z = 0 gives yoe 369 and mp 10, so m is 1 and y goes from 1969 to 1970: 1970-01-01.
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// Returns an empty string for a null object, a missing member or a value that is not a string.
// Callers can therefore pass a `server` pointer that stayed null.
std::string text_member(const boost::json::object* o, std::string_view name) {
  if (o == nullptr) return {};
  const auto* v = o->if_contains(name);
  if (v == nullptr || !v->is_string()) return {};
  return std::string(v->get_string());
}

}  // namespace

EncodedValue percent_encode_query_value(std::string_view value) {
  // Fast path: when every byte is unreserved (A-Z, a-z, 0-9, '-', '.', '_', '~') the input is
  // wrapped as it is. Otherwise the clean prefix is copied and each later byte outside that set
  // becomes %XX in upper-case hex. For example, "a b" becomes "a%20b", and each byte of a
  // multi-byte UTF-8 character gets its own escape.
  std::size_t i = 0;
  while (i < value.size() && is_unreserved(static_cast<unsigned char>(value[i]))) ++i;
  if (i == value.size()) return EncodedValue(value);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() + 16);
  out.append(value.substr(0, i));
  for (; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return EncodedValue(std::move(out));
}

bool looks_like_html(std::optional<std::string_view> content_type, std::string_view body) {
  // A present content type decides on its own, even when the body starts with markup. Only without
  // one are the first 64 bytes of the body sniffed, after trimming and lowercasing.
  if (content_type) return starts_with_html_marker(*content_type, false);
  return starts_with_html_marker(body.substr(0, 64), true);
}

std::optional<std::string> format_millis_as_date(std::int64_t millis) {
  const std::int64_t secs = floor_div(millis, 1000);
  // Seconds outside these bounds give nullopt instead of a date.
  if (secs < -377'705'116'800 || secs > 253'402'300'799) return std::nullopt;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  // Flooring both steps keeps times before the epoch on the previous day: millis -1 gives secs -1,
  // day -1, and so 1969-12-31.
  civil_from_days(floor_div(secs, 86'400), y, m, d);
  char buf[32];
  // Prints the year with at least four digits and puts the minus sign before the padding: year 5
  // prints as "0005", and year -5 as "-0005".
  std::snprintf(buf, sizeof buf, "%s%04lld-%02u-%02u", y < 0 ? "-" : "",
                static_cast<long long>(y < 0 ? -y : y), m, d);
  return std::string(buf);
}

const boost::json::value* get_full_name(const boost::json::object& user) {
  return user.if_contains("fullName");
}

Error bad_date_error(std::string_view input) {
  return Error("expected YYYY-MM-DD, got `" + std::string(input) + "`");
}

// Never fails. A non-object value, or an object without "server", leaves every text field empty.
// `enabled` is changed only when the member is a boolean.
VcsProcessor parse_vcs_processor(const boost::json::value& v) {
  const boost::json::object* o = v.if_object();
  const boost::json::object* server = nullptr;
  if (o != nullptr) {
    if (const auto* s = o->if_contains("server")) server = s->if_object();
  }
  VcsProcessor p;
  p.id = text_member(o, "id");
  p.type = text_member(o, "$type");
  if (o != nullptr) {
    if (const auto* e = o->if_contains("enabled"); e != nullptr && e->is_bool()) {
      p.enabled = e->get_bool();
    }
  }
  p.path = text_member(o, "path");
  p.branchSpecification = text_member(o, "branchSpecification");
  p.committers = text_member(o, "committers");
  p.serverUrl = text_member(server, "url");
  p.serverId = text_member(server, "id");
  return p;
}

}  // namespace sablewick::api
