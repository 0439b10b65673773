// What ties a tool argument type to the tool surface.
//
// An argument type is a plain record declared once, beside its tool, with the JSON toolkit's
// record table (sablewick/json_record.hpp): `json_record(std::type_identity<T>)` beside the
// record, one `field(name, member, kind, description)` per field, in declaration order, using the
// tool argument kinds (required_string, required_u32, optional_string, optional_u32, optional_i64,
// optional_string_list). Required fields come first. That single table drives both directions:
// `decode_args` reads the `arguments` object of a call with the toolkit's reader, and
// `input_schema_for` derives the JSON Schema that the tool listing shows. Defaults and limits the
// descriptions announce are applied by the tool bodies, not here: decoding accepts any value of
// the field's kind (an empty text, a zero).
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

#include "sablewick/expected.hpp"
#include "sablewick/json_record.hpp"

namespace vantorel::tools {

// The six field kinds an argument type may use, as the schema names them.
enum class ArgKind { String, U32, OptString, OptU32, OptI64, OptStrings };

namespace detail {

template <class Codec>
struct ArgKindOf;  // a codec that no argument kind uses does not compile here
template <>
struct ArgKindOf<sablewick::json::String> {
  static constexpr ArgKind value = ArgKind::String;
};
template <>
struct ArgKindOf<sablewick::json::Integer<std::uint32_t>> {
  static constexpr ArgKind value = ArgKind::U32;
};
template <>
struct ArgKindOf<sablewick::json::Optional<sablewick::json::String>> {
  static constexpr ArgKind value = ArgKind::OptString;
};
template <>
struct ArgKindOf<sablewick::json::Optional<sablewick::json::Integer<std::uint32_t>>> {
  static constexpr ArgKind value = ArgKind::OptU32;
};
template <>
struct ArgKindOf<sablewick::json::Optional<sablewick::json::Integer<std::int64_t>>> {
  static constexpr ArgKind value = ArgKind::OptI64;
};
template <>
struct ArgKindOf<sablewick::json::Optional<sablewick::json::ListOf<sablewick::json::String>>> {
  static constexpr ArgKind value = ArgKind::OptStrings;
};

// The property schema of one field: the kind's members, then "description", then
// "default": null for a field that is not required.
boost::json::object field_schema(ArgKind kind, bool required, std::string_view description);

// Wraps the properties and required names into the root schema object, members in the order
// "type", "properties", "required", "title", "$schema"; the empty ones are left out.
boost::json::object root_schema(std::string_view title, boost::json::object properties,
                                boost::json::array required);

}  // namespace detail

// Decodes a tools/call `arguments` object into T. Members are visited in their order in the
// object: unknown names are skipped without looking at the value, and the first member that fails
// its kind ends decoding; then the required fields are checked in declaration order. Absent or
// null optional fields hold nothing. The message carries no position. The object is consumed:
// an argument may be a whole attachment, so a call hands its arguments over rather than a copy.
template <sablewick::json::Described T>
sablewick::Expected<T, sablewick::json::ReadError> decode_args(boost::json::object args) {
  return sablewick::json::from_value<T>(boost::json::value(std::move(args)));
}

// Derives T's input schema (JSON Schema draft 2020-12) from its table.
template <sablewick::json::Described T>
boost::json::object generate_schema() {
  boost::json::object properties;
  boost::json::array required;
  sablewick::json::for_each_field<T>([&](const auto& f) {
    using Codec = typename std::remove_cvref_t<decltype(f)>::codec_type;
    properties[f.name] = detail::field_schema(detail::ArgKindOf<Codec>::value, f.required(), f.description);
    if (f.required()) required.emplace_back(f.name);
  });
  return detail::root_schema(sablewick::json::descriptor<T>.name, std::move(properties), std::move(required));
}

using SharedSchema = std::shared_ptr<const boost::json::object>;

// T's input schema, generated on first use and then shared, immutable, for the life of the
// process: the server's routers may be rebuilt for a request, so a route must cost a reference
// count, not a generation. (Static initialisation is thread-safe, so concurrent first uses generate once.)
template <sablewick::json::Described T>
SharedSchema input_schema_for() {
  static const SharedSchema schema = std::make_shared<const boost::json::object>(generate_schema<T>());
  return schema;
}

}  // namespace vantorel::tools
