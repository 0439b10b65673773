/*
 * Decodes a registration body through three checks in turn: is_json_content_type checks the
 * header, a syntax-only pass of the JSON reader checks that the body is one well-formed value, and
 * only then does the record described by json_record fill a RegisterRequest. Each check that fails
 * stops the chain with its own refusal status.
 */
#include "web/oauth_as/register_request.hpp"

#include "sablewick/json_reader.hpp"
#include "sablewick/json_record.hpp"
#include "sablewick/text.hpp"

namespace vantorel::web {

namespace {

using sablewick::Expected;
using sablewick::unexpected;
using sablewick::text::is_token_char;

}  // namespace

// Tells the JSON reader the two members it fills: redirect_uris falls back to its default when
// absent, and client_name is optional text.
constexpr auto json_record(std::type_identity<RegisterRequest>) {
  using namespace sablewick::json::kind;
  using sablewick::json::ListOf;
  using sablewick::json::String;
  return sablewick::json::record<RegisterRequest>(
      "RegisterRequest", field("redirect_uris", &RegisterRequest::redirect_uris, defaulted<ListOf<String>>),
      field("client_name", &RegisterRequest::client_name, optional_text));
}

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  const std::string_view v = *content_type;
  if (!sablewick::text::is_visible_ascii(v)) return false;
  // type "/" subtype, then nothing but optional white space before the parameters.
  std::size_t i = 0;
  while (i < v.size() && is_token_char(v[i])) ++i;
  // Example: "application/json" stops at the slash with i equal to 11. "json" (no slash) and
  // "/json" (i equal to 0) are refused here.
  if (i == 0 || i == v.size() || v[i] != '/') return false;
  const std::string_view type = v.substr(0, i);
  // Skips the slash, so the subtype starts just past it.
  const std::size_t start = ++i;
  while (i < v.size() && is_token_char(v[i])) ++i;
  const std::string_view subtype = v.substr(start, i - start);
  if (subtype.empty()) return false;
  // Example: "application/json ; charset=utf-8" leaves "; charset=utf-8" and passes, but
  // "application/json x" leaves "x" and is refused.
  const std::string_view rest = sablewick::text::trim_spaces_tabs(v.substr(i));
  if (!rest.empty() && rest.front() != ';') return false;

  constexpr std::string_view kSuffix = "+json";
  // The suffix needs at least one character before it: "application/ld+json" passes, while
  // "application/+json" fails because its subtype is exactly "+json".
  return sablewick::text::ascii_iequals(type, "application") &&
         (sablewick::text::ascii_iequals(subtype, "json") ||
          (subtype.size() > kSuffix.size() &&
           sablewick::text::ascii_iequals(subtype.substr(subtype.size() - kSuffix.size()), kSuffix)));
}

Expected<RegisterRequest, Refusal> decode_register_request(std::optional<std::string_view> content_type,
                                                           std::string_view body) {
  if (!is_json_content_type(content_type))
    return unexpected(Refusal{415, "Expected request with `Content-Type: application/json`"});
  // Syntax first, so that a body that is not JSON at all is told apart from JSON of the wrong shape.
  sablewick::json::TextReader syntax(body);
  // end() must also hold, so trailing text after one value, such as "{} {}", gets 400 rather than
  // 422.
  if (!syntax.skip_value() || !syntax.end())
    return unexpected(
        Refusal{400, "Failed to parse the request body as JSON: " + syntax.take_error().display()});
  // The body is read a second time, now into the record, once it is known to be valid JSON.
  auto request = sablewick::json::from_text<RegisterRequest>(body);
  if (!request)
    return unexpected(Refusal{
        422, "Failed to deserialize the JSON body into the target type: " + request.error().display()});
  return std::move(*request);
}

}  // namespace vantorel::web
