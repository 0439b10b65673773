// Writing names and values into URL queries and form bodies: the
// application/x-www-form-urlencoded serialiser, the RFC 3986 component encoding, and the appending
// of pairs to a URL that redirects carry their code, state or error in.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::web {

// Appends `bytes` form-urlencoded: ASCII letters, digits and "*", "-", ".", "_" stay, a space
// becomes "+", every other byte "%" and two upper-case hexadecimal digits.
void append_form_urlencoded(std::string& out, std::string_view bytes);
std::string form_urlencode(std::string_view bytes);

// Keeps the unreserved characters of RFC 3986 (ASCII letters, digits, "-", ".", "_", "~") and
// writes every other byte, the space included, as "%" and two upper-case hexadecimal digits.
std::string percent_encode_component(std::string_view text);

// One name=value pair for append_query_pairs; a pair built from an absent optional value is
// itself absent and is skipped.
struct QueryPair {
  QueryPair(std::string_view n, std::string_view v) : name(n), value(v) {}
  QueryPair(std::string_view n, const char* v) : name(n), value(std::string_view(v)) {}
  QueryPair(std::string_view n, const std::string& v) : name(n), value(std::string_view(v)) {}
  QueryPair(std::string_view n, const std::optional<std::string>& v) : name(n) {
    if (v) value = std::string_view(*v);
  }

  std::string_view name;
  std::optional<std::string_view> value;
};

// Appends the present pairs, in order, to the query of `url`.
//
// A text that parses as an absolute URL comes back re-serialised (lower-cased scheme and host, no
// default port, "/" for an empty path), with "?" added when it had no query, "&" before each pair
// when the query is not empty, the pairs form-urlencoded and any fragment kept after the query.
// Any other text is kept as it is and followed by "&" when it holds a "?" anywhere, "?"
// otherwise, and the pairs joined by "&", each name and value percent_encode_component'ed.
std::string append_query_pairs(std::string_view url, std::initializer_list<QueryPair> pairs);

}  // namespace vantorel::web
