// The JSON toolkit shared by the tracker client and the server.
//
// Untyped values are boost::json::value (objects keep insertion order). On top of Boost.JSON this
// adds what it lacks: a positioned reader whose messages and positions are part of the tracker
// client's error texts, record types declared once as descriptors that drive reading and writing,
// and the two-space pretty writer of tool results.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "sablewick/expected.hpp"

namespace sablewick::json {

using Value = boost::json::value;

// A failed read: the reader's message, and where reading stopped when it read from text.
struct ReadError {
  std::string message;
  std::size_t line = 0;    // 1-based; 0 when the error has no position (read from a parsed value)
  std::size_t column = 0;  // characters of that line read up to and including the one it stopped at
  // The message, followed by " at line L column C" when the error has a position.
  std::string display() const;
};

// Reads one whole JSON document as T: only JSON white space may follow the value.
// T is a declared record, a std::vector of supported types, or Value.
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
