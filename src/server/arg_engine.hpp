// The machinery behind the tool argument types.
//
// Every argument type is a plain record plus one `ArgSpec` table: its title and its fields in
// declaration order (JSON name, member, description). That single table drives both directions
// a tool's arguments travel: `decode_args` reads the `arguments` object of a tools/call into the
// record, and `input_schema_for` derives the JSON Schema that tools/list shows for it. The kind of
// a field (and with it whether it is required) follows from the member's C++ type, so a table
// cannot claim a kind its record does not hold.
#pragma once

#include <array>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "sablewick/expected.hpp"
#include "sablewick/json.hpp"

namespace vantorel::server {

// The six field kinds an argument type may use.
enum class ArgKind { String, U32, OptString, OptU32, OptI64, OptStrings };

template <class M>
struct ArgKindOf;
template <>
struct ArgKindOf<std::string> {
  static constexpr ArgKind value = ArgKind::String;
};
template <>
struct ArgKindOf<std::uint32_t> {
  static constexpr ArgKind value = ArgKind::U32;
};
template <>
struct ArgKindOf<std::optional<std::string>> {
  static constexpr ArgKind value = ArgKind::OptString;
};
template <>
struct ArgKindOf<std::optional<std::uint32_t>> {
  static constexpr ArgKind value = ArgKind::OptU32;
};
template <>
struct ArgKindOf<std::optional<std::int64_t>> {
  static constexpr ArgKind value = ArgKind::OptI64;
};
template <>
struct ArgKindOf<std::optional<std::vector<std::string>>> {
  static constexpr ArgKind value = ArgKind::OptStrings;
};

constexpr bool is_required(ArgKind k) { return k == ArgKind::String || k == ArgKind::U32; }

// One row of an argument type's table.
template <class T, class M>
struct ArgField {
  std::string_view name;  // the JSON member name, unchanged
  M T::*member;
  std::string_view description;
  static constexpr ArgKind kind = ArgKindOf<M>::value;
};

template <class T, class M>
constexpr ArgField<T, M> arg(std::string_view name, M T::*member, std::string_view description) {
  return {name, member, description};
}

// Specialised once per argument type, beside the record:
//   static constexpr std::string_view title;  // the type's name, shown as the schema "title"
//   static constexpr std::tuple<ArgField...> fields;  // in declaration order
template <class T>
struct ArgSpec;

namespace detail {

// Field decoders: on failure they return the decoder's message ("invalid type: ...").
using FieldResult = std::optional<std::string>;
FieldResult decode_field(const boost::json::value& v, std::string& out);
FieldResult decode_field(const boost::json::value& v, std::uint32_t& out);
FieldResult decode_field(const boost::json::value& v, std::optional<std::string>& out);
FieldResult decode_field(const boost::json::value& v, std::optional<std::uint32_t>& out);
FieldResult decode_field(const boost::json::value& v, std::optional<std::int64_t>& out);
FieldResult decode_field(const boost::json::value& v, std::optional<std::vector<std::string>>& out);

std::string missing_field(std::string_view name);

// The property schema of one field: the kind's members, then "description", then
// "default": null for an optional field.
boost::json::object field_schema(ArgKind kind, std::string_view description);

// Wraps the properties and required names into the root schema object, members in the order
// "type", "properties", "required", "title", "$schema".
boost::json::object root_schema(std::string_view title, boost::json::object properties,
                                boost::json::array required);

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(ArgSpec<T>::fields)>>;

}  // namespace detail

// Decodes a tools/call `arguments` object into T. Members are visited in their order in the
// object: unknown names are skipped without looking at the value, and the first member that fails
// its kind ends decoding. Then the required fields are checked in declaration order. Absent or
// null optional fields hold nothing. The message carries no position.
template <class T>
sablewick::Expected<T, sablewick::json::ReadError> decode_args(const boost::json::object& args) {
  constexpr auto& fields = ArgSpec<T>::fields;
  constexpr std::size_t n = detail::field_count<T>;
  T out{};
  std::array<bool, n> seen{};
  for (const auto& member : args) {
    const std::string_view key = member.key();
    detail::FieldResult failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((std::get<I>(fields).name == key
                  ? (seen[I] = true,
                     failure = detail::decode_field(member.value(), out.*(std::get<I>(fields).member)),
                     true)
                  : false) ||
             ...);
    }(std::make_index_sequence<n>{});
    if (failure) return sablewick::unexpected(sablewick::json::ReadError{std::move(*failure)});
  }
  detail::FieldResult missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((is_required(std::get<I>(fields).kind) && !seen[I]
                ? (missing = detail::missing_field(std::get<I>(fields).name), true)
                : false) ||
           ...);
  }(std::make_index_sequence<n>{});
  if (missing) return sablewick::unexpected(sablewick::json::ReadError{std::move(*missing)});
  return out;
}

// Derives T's input schema (JSON Schema draft 2020-12) from its table.
template <class T>
boost::json::object generate_schema() {
  constexpr auto& fields = ArgSpec<T>::fields;
  boost::json::object properties;
  boost::json::array required;
  std::apply(
      [&](const auto&... f) {
        ((properties[f.name] = detail::field_schema(f.kind, f.description),
          is_required(f.kind) ? (void)required.emplace_back(f.name) : (void)0),
         ...);
      },
      fields);
  return detail::root_schema(ArgSpec<T>::title, std::move(properties), std::move(required));
}

using SharedSchema = std::shared_ptr<const boost::json::object>;

// T's input schema, generated on first use and shared, immutable, for the life of the process:
// routers are rebuilt per request, so a route must cost a reference count, not a generation.
template <class T>
SharedSchema input_schema_for() {
  static const SharedSchema schema = std::make_shared<const boost::json::object>(generate_schema<T>());
  return schema;
}

}  // namespace vantorel::server
