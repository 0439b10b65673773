/*
 * Writes bytes into URL queries and form bodies, and appends name=value pairs to a URL.
 * append_query_pairs first tries the WHATWG parser: on success the pairs are form-urlencoded into
 * the parsed query and the URL is re-serialised; when parsing fails, the text is extended as a
 * plain string with percent_encode_component instead.
 */
#include "web/http/query_encoding.hpp"

#include "sablewick/helpers.hpp"
#include "web/http/whatwg_url.hpp"

namespace vantorel::web {

void append_form_urlencoded(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high nibble and then the low nibble pick the digits: "~" (0x7E) becomes "%7E", and a
      // space was already turned into "+" above.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

std::string form_urlencode(std::string_view bytes) {
  std::string out;
  // This only reserves a lower bound, since each escaped byte grows to three characters.
  out.reserve(bytes.size());
  append_form_urlencoded(out, bytes);
  return out;
}

// The tracker client's query-value encoding is exactly this encoding.
std::string percent_encode_component(std::string_view text) {
  return sablewick::api::percent_encode_query_value(text).str();
}

std::string append_query_pairs(std::string_view url, std::initializer_list<QueryPair> pairs) {
  auto parsed = parse_whatwg_url(url);
  if (parsed) {
    std::string query = parsed->query().value_or(std::string());
    for (const auto& pair : pairs) {
      if (!pair.value) continue;
      // A separator goes in only after existing text, so a URL without a query gets "a=1" and not
      // "&a=1".
      if (!query.empty()) query.push_back('&');
      append_form_urlencoded(query, pair.name);
      query.push_back('=');
      append_form_urlencoded(query, *pair.value);
    }
    parsed->set_query(std::move(query));
    return parsed->href();
  }

  std::string out(url);
  // For example, "x?a=1" gets "&" and "x" gets "?"; a "?" that sits in a fragment counts too.
  out.push_back(url.find('?') == std::string_view::npos ? '?' : '&');
  bool first = true;
  for (const auto& pair : pairs) {
    if (!pair.value) continue;
    if (!first) out.push_back('&');
    first = false;
    out += percent_encode_component(pair.name);
    out.push_back('=');
    out += percent_encode_component(*pair.value);
  }
  return out;
}

}  // namespace vantorel::web
