// The decoders of form_decoding.hpp, for the file that gives a record's field table: it defines
// `fields_of(std::type_identity<R>)` in the record's namespace (found there by argument-dependent
// lookup), returning a FormFields table, and then instantiates the decoders for the record with
// VTR_FORM_RECORD(R) inside namespace vantorel::web. The decoding is compiled there once, not in
// every file that decodes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "sablewick/expected.hpp"
#include "sablewick/text.hpp"
#include "web/http/form_decoding.hpp"
#include "web/http/refusal.hpp"

namespace vantorel::web {

// One member of a form record: its name, where it goes, and whether it must be given. The
// member's type says how the value is read: text, optional text or a signed 64-bit integer.
template <class R>
struct FormField {
  using Member = std::variant<std::optional<std::string> R::*, std::string R::*, std::int64_t R::*>;

  std::string_view name;
  Member member;
  bool required = false;
};

template <class R, std::size_t N>
using FormFields = std::array<FormField<R>, N>;

namespace detail {

// "+" is a space, "%" with two hexadecimal digits one byte (any other "%" stays as it is), and
// the bytes are then read as UTF-8 with U+FFFD for what is not.
std::string decode_component(std::string_view s);

// Decimal digits after an optional "+" or "-", within the signed 64-bit range.
sablewick::Expected<std::int64_t, std::string> read_integer(std::string_view name, std::string_view text);

}  // namespace detail

template <class R>
sablewick::Expected<R, std::string> decode_urlencoded(std::string_view text) {
  using sablewick::unexpected;
  const auto& fields = fields_of(std::type_identity<R>{});
  std::array<bool, std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>> seen{};
  R out{};
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    if (piece.empty()) continue;

    const auto eq = piece.find('=');
    const std::string name = detail::decode_component(piece.substr(0, eq));
    std::size_t i = 0;
    while (i < fields.size() && fields[i].name != name) ++i;
    if (i == fields.size()) continue;
    if (seen[i]) return unexpected("duplicate field `" + name + "`");
    seen[i] = true;

    std::string value =
        eq == std::string_view::npos ? std::string() : detail::decode_component(piece.substr(eq + 1));
    std::optional<std::string> fault;
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(out.*member)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            auto n = detail::read_integer(name, value);
            if (n)
              out.*member = *n;
            else
              fault = std::move(n).error();
          } else {
            out.*member = std::move(value);
          }
        },
        fields[i].member);
    if (fault) return unexpected(std::move(*fault));
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i])
      return unexpected("missing field `" + std::string(fields[i].name) + "`");
  return out;
}

template <class R>
sablewick::Expected<R, Refusal> decode_query(std::string_view raw_query) {
  auto decoded = decode_urlencoded<R>(raw_query);
  if (!decoded)
    return sablewick::unexpected(Refusal{400, "Failed to deserialize query string: " + decoded.error()});
  return std::move(*decoded);
}

template <class R>
sablewick::Expected<R, Refusal> decode_form_body(std::optional<std::string_view> content_type,
                                                 std::string_view body) {
  if (!content_type || !sablewick::text::is_visible_ascii(*content_type) ||
      !content_type->starts_with("application/x-www-form-urlencoded"))
    return sablewick::unexpected(
        Refusal{415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`"});
  auto decoded = decode_urlencoded<R>(body);
  if (!decoded)
    return sablewick::unexpected(Refusal{422, "Failed to deserialize form body: " + decoded.error()});
  return std::move(*decoded);
}

}  // namespace vantorel::web

// The decoders of record R, instantiated where its field table is (inside namespace vantorel::web).
#define VTR_FORM_RECORD(R)                                                                      \
  template sablewick::Expected<R, std::string> decode_urlencoded<R>(std::string_view);          \
  template sablewick::Expected<R, Refusal> decode_query<R>(std::string_view);                   \
  template sablewick::Expected<R, Refusal> decode_form_body<R>(std::optional<std::string_view>, \
                                                               std::string_view);
