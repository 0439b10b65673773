// Small pure helpers shared by the REST operations and the tools: query encoding, HTML sniffing
// of downloads, date formatting, and reading a project's VCS processors.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sablewick/error.hpp"
#include "sablewick/vcs_processor.hpp"

namespace sablewick::api {

// The result of percent_encode_query_value: a view of the input itself when nothing needed
// encoding (the common case for tracker ids), otherwise the encoded copy. A borrowed result
// refers to the input and must not outlive it.
class EncodedValue {
 public:
  explicit EncodedValue(std::string_view borrowed) : v_(borrowed) {}
  explicit EncodedValue(std::string owned) : v_(std::move(owned)) {}

  std::string_view view() const {
    if (const auto* s = std::get_if<std::string>(&v_)) return *s;
    return std::get<std::string_view>(v_);
  }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  bool borrowed() const { return std::holds_alternative<std::string_view>(v_); }

 private:
  std::variant<std::string_view, std::string> v_;
};

// Every byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%" and two upper-case hex
// digits (so "/" is %2F and é is %C3%A9). Applied to each value before it goes into a path or
// query; the template's own separators are never encoded.
EncodedValue percent_encode_query_value(std::string_view value);

// True when a download is really an HTML page. With a content type only that is considered
// (leading white space skipped, ASCII case ignored, "text/html" prefix); without one, the first
// 64 bytes of the body must start with "<!doctype html" or "<html".
bool looks_like_html(std::optional<std::string_view> content_type, std::string_view body);

// The UTC calendar date of epoch milliseconds, "YYYY-MM-DD" (proleptic Gregorian; negative years
// get a leading "-"), for instants from -9999-01-01 to 9999-12-31; none outside that range.
std::optional<std::string> format_millis_as_date(std::int64_t millis);

// The member "fullName" of a user object, whatever its JSON type; null when absent.
const boost::json::value* get_full_name(const boost::json::object& user);

// "expected YYYY-MM-DD, got `{input}`", with the input exactly as given.
Error bad_date_error(std::string_view input);

// Reads a processor from the tracker's untyped JSON: members of the wrong type, or a value that is
// not an object, give empty texts and `enabled` false. Never fails.
VcsProcessor parse_vcs_processor(const boost::json::value& v);

}  // namespace sablewick::api
