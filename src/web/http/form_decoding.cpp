#include "web/http/form_decoding.hpp"

#include <array>
#include <charconv>
#include <variant>

#include "sablewick/text.hpp"

namespace vantorel::web {

namespace {

using sablewick::Expected;
using sablewick::unexpected;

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
using Fields = std::array<FormField<R>, N>;

const auto& fields_of(std::type_identity<AuthorizeQuery>) {
  using Q = AuthorizeQuery;
  static const Fields<Q, 9> fields = {{
      {"response_type", &Q::response_type},
      {"client_id", &Q::client_id},
      {"redirect_uri", &Q::redirect_uri},
      {"code_challenge", &Q::code_challenge},
      {"code_challenge_method", &Q::code_challenge_method},
      {"state", &Q::state},
      {"scope", &Q::scope},
      {"consent", &Q::consent},
      {"consent_token", &Q::consent_token},
  }};
  return fields;
}

const auto& fields_of(std::type_identity<TokenRequest>) {
  using T = TokenRequest;
  static const Fields<T, 6> fields = {{
      {"grant_type", &T::grant_type},
      {"code", &T::code},
      {"redirect_uri", &T::redirect_uri},
      {"client_id", &T::client_id},
      {"code_verifier", &T::code_verifier},
      {"refresh_token", &T::refresh_token},
  }};
  return fields;
}

const auto& fields_of(std::type_identity<HubCallbackQuery>) {
  using H = HubCallbackQuery;
  static const Fields<H, 3> fields = {{
      {"code", &H::code},
      {"state", &H::state},
      {"error", &H::error},
  }};
  return fields;
}

const auto& fields_of(std::type_identity<LoginStartQuery>) {
  static const Fields<LoginStartQuery, 1> fields = {{{"return_to", &LoginStartQuery::return_to}}};
  return fields;
}

const auto& fields_of(std::type_identity<AllowlistForm>) {
  static const Fields<AllowlistForm, 1> fields = {{{"entry", &AllowlistForm::entry, true}}};
  return fields;
}

const auto& fields_of(std::type_identity<SettingForm>) {
  static const Fields<SettingForm, 2> fields = {{
      {"key", &SettingForm::key, true},
      {"value", &SettingForm::value},
  }};
  return fields;
}

const auto& fields_of(std::type_identity<DisableUserForm>) {
  static const Fields<DisableUserForm, 1> fields = {{{"user_id", &DisableUserForm::user_id, true}}};
  return fields;
}

int hex_value(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space, "%" with two hexadecimal digits one byte (any other "%" stays as it is), and
// the bytes are then read as UTF-8 with U+FFFD for what is not.
std::string decode_component(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      bytes.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      bytes.push_back(s[i]);
    }
  }
  if (sablewick::text::is_valid_utf8(bytes)) return bytes;
  return sablewick::text::utf8_lossy(bytes);
}

// Decimal digits after an optional "+" or "-", within the signed 64-bit range.
Expected<std::int64_t, std::string> read_integer(std::string_view name, std::string_view text) {
  const auto fault = [&](std::string_view what) {
    return unexpected(std::string(name) + ": " + std::string(what));
  };
  if (text.empty()) return fault("cannot parse integer from empty string");
  const bool negative = text.front() == '-';
  std::string_view digits = text;
  if (text.front() == '+' || text.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return fault("invalid digit found in string");
  for (const char c : digits)
    if (c < '0' || c > '9') return fault("invalid digit found in string");
  // from_chars takes the "-" itself but no "+".
  const std::string_view number = negative ? text : digits;
  std::int64_t value = 0;
  if (std::from_chars(number.data(), number.data() + number.size(), value).ec ==
      std::errc::result_out_of_range)
    return fault(negative ? "number too small to fit in target type"
                          : "number too large to fit in target type");
  return value;
}

}  // namespace

template <class R>
Expected<R, std::string> decode_urlencoded(std::string_view text) {
  const auto& fields = fields_of(std::type_identity<R>{});
  std::array<bool, std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>> seen{};
  R out{};
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    if (piece.empty()) continue;

    const auto eq = piece.find('=');
    const std::string name = decode_component(piece.substr(0, eq));
    std::size_t i = 0;
    while (i < fields.size() && fields[i].name != name) ++i;
    if (i == fields.size()) continue;
    if (seen[i]) return unexpected("duplicate field `" + name + "`");
    seen[i] = true;

    std::string value = eq == std::string_view::npos ? std::string() : decode_component(piece.substr(eq + 1));
    std::optional<std::string> fault;
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(out.*member)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            auto n = read_integer(name, value);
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
Expected<R, Refusal> decode_query(std::string_view raw_query) {
  auto decoded = decode_urlencoded<R>(raw_query);
  if (!decoded) return unexpected(Refusal{400, "Failed to deserialize query string: " + decoded.error()});
  return std::move(*decoded);
}

template <class R>
Expected<R, Refusal> decode_form_body(std::optional<std::string_view> content_type, std::string_view body) {
  if (!content_type || !sablewick::text::is_visible_ascii(*content_type) ||
      !content_type->starts_with("application/x-www-form-urlencoded"))
    return unexpected(
        Refusal{415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`"});
  auto decoded = decode_urlencoded<R>(body);
  if (!decoded) return unexpected(Refusal{422, "Failed to deserialize form body: " + decoded.error()});
  return std::move(*decoded);
}

#define VTR_FORM_RECORD(R)                                                  \
  template Expected<R, std::string> decode_urlencoded<R>(std::string_view); \
  template Expected<R, Refusal> decode_query<R>(std::string_view);          \
  template Expected<R, Refusal> decode_form_body<R>(std::optional<std::string_view>, std::string_view);
VTR_FORM_RECORD(AuthorizeQuery)
VTR_FORM_RECORD(TokenRequest)
VTR_FORM_RECORD(HubCallbackQuery)
VTR_FORM_RECORD(LoginStartQuery)
VTR_FORM_RECORD(AllowlistForm)
VTR_FORM_RECORD(SettingForm)
VTR_FORM_RECORD(DisableUserForm)
#undef VTR_FORM_RECORD

}  // namespace vantorel::web
