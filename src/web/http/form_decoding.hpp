// Reading records from application/x-www-form-urlencoded text (request queries and form bodies).
//
// The text is split at "&" (empty pieces skipped), each piece at its first "=" (no "=": the empty
// value); "+" reads as a space, then percent escapes are decoded, and bytes that are not UTF-8
// become U+FFFD. Members may come in any order; unknown names are ignored; a member given twice,
// a missing required member or a number that does not read refuses the whole text.
//
// The records belong to the modules that read them. A record R is decodable once the file that
// gives its field table, `fields_of(std::type_identity<R>)` in R's namespace, has instantiated
// the three decoders below for it (form_decoding_impl.hpp); every other file needs only this
// header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sablewick/expected.hpp"
#include "web/http/refusal.hpp"

namespace vantorel::web {

// Decodes form-urlencoded text into R; the error is the decoder's message, such as
// "duplicate field `state`" or "missing field `entry`".
template <class R>
sablewick::Expected<R, std::string> decode_urlencoded(std::string_view text);

// A request query (the raw text after "?", empty when there is none). Refused with 400
// "Failed to deserialize query string: " and the decoder's message.
template <class R>
sablewick::Expected<R, Refusal> decode_query(std::string_view raw_query);

// A form body with its request's content type (none when the header is missing). Refused with
// 415 "Form requests must have `Content-Type: application/x-www-form-urlencoded`" unless the
// header is visible ASCII and tabs and begins with "application/x-www-form-urlencoded" (bytes
// compared, so a charset parameter may follow and other capitalisation is refused); with 422
// "Failed to deserialize form body: " and the decoder's message when the body does not decode.
template <class R>
sablewick::Expected<R, Refusal> decode_form_body(std::optional<std::string_view> content_type,
                                                 std::string_view body);

}  // namespace vantorel::web
