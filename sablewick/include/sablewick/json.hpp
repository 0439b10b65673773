// The JSON toolkit shared by the tracker client and the server: the cheap declarations.
//
// The template definitions, and the record descriptor engine they run on, are in
// json_record.hpp: a file that reads or writes a type includes it (the entity and record headers
// do), one that only passes JSON along needs only this header.
//
// Untyped values are boost::json::value (objects keep insertion order). On top of Boost.JSON this
// adds what it lacks: a positioned reader whose messages and positions are part of the tracker
// client's error texts, record types declared once as descriptors that drive reading and writing
// (json_record.hpp), and the two-space pretty writer of tool results.
#pragma once

#include <string>
#include <string_view>

#include "sablewick/expected.hpp"
#include "sablewick/json_error.hpp"

namespace sablewick::json {

// Reads one whole JSON document as T: only JSON white space may follow the value.
// T is a declared record, a std::vector or std::optional of supported types, std::string, bool,
// an integer type, or Value.
template <class T>
Expected<T, ReadError> from_text(std::string_view text);

// Reads T out of an already parsed value, which is consumed. Errors carry no position.
template <class T>
Expected<T, ReadError> from_value(Value&& v);

// The two-space pretty form of tool results: no trailing line break.
template <class T>
std::string to_pretty(const T& v);

// The compact form of request bodies: no white space between tokens.
std::string to_compact(const Value& v);

}  // namespace sablewick::json
