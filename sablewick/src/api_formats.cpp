#include "api_formats.hpp"

#include <array>
#include <random>

#include "sablewick/text.hpp"

namespace sablewick::api::detail {

namespace {

constexpr std::int64_t kMillisPerDay = 86'400'000;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly `n` decimal digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(std::int64_t y, int m) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar (H. Hinnant's algorithm);
// exact for every year, negative ones included.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> date_text_to_epoch_millis(std::string_view s) {
  std::size_t pos = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    pos = 1;
  }
  // sign? YYYY - MM - DD, and nothing after it
  if (s.size() != pos + 10 || s[pos + 4] != '-' || s[pos + 7] != '-') return std::nullopt;
  const auto year = digits(s, pos, 4);
  const auto month = digits(s, pos + 5, 2);
  const auto day = digits(s, pos + 8, 2);
  if (!year || !month || !day) return std::nullopt;
  const std::int64_t y = negative ? -*year : *year;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(y, *month)) return std::nullopt;
  return days_from_civil(y, *month, *day) * kMillisPerDay;
}

std::optional<std::string> issue_field_type_for(std::string_view t) {
  constexpr std::string_view kProjectSuffix = "ProjectCustomField";
  if (!t.ends_with(kProjectSuffix)) return std::nullopt;
  std::string out(t.substr(0, t.size() - kProjectSuffix.size()));
  out += "IssueCustomField";
  return out;
}

std::optional<std::string_view> project_short_name_of(std::string_view issue_id) {
  const auto dash = issue_id.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  return issue_id.substr(0, dash);
}

namespace {

// A fresh boundary per request: 32 random hex digits, which no file realistically contains.
std::string fresh_boundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string b;
  b.reserve(32);
  for (int i = 0; i < 4; ++i) {
    auto word = rd();
    for (int j = 0; j < 8; ++j, word >>= 4) b += kHex[word & 0xF];
  }
  return b;
}

// A file name inside the quoted filename parameter: the quote and the line breaks would end the
// parameter or the header, so they are percent-escaped as browsers do.
std::string quoted_param(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 2);
  out += '"';
  for (char c : v) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  out += '"';
  return out;
}

}  // namespace

MultipartFrame single_file_frame(std::string_view file_name) {
  std::string boundary = fresh_boundary();
  std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=" +
                     quoted_param(file_name) + "\r\n\r\n";
  std::string tail = "\r\n--" + boundary + "--\r\n";
  return {"multipart/form-data; boundary=" + boundary, std::move(head), std::move(tail)};
}

std::optional<std::string> upload_file_name(std::string_view path) {
  // The last component that names something: empty components (repeated or trailing "/") and
  // "." components are passed over.
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  std::string name(last);
  if (!text::is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace sablewick::api::detail
