// The error of a failed JSON read, and the untyped value type, shared by the JSON headers.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <string>

namespace sablewick::json {

using Value = boost::json::value;

// A failed read: the reader's message, and where reading stopped when it read from text.
struct ReadError {
  std::string message;
  std::size_t line = 0;    // 1-based; 0 when the error has no position (read from a parsed value)
  std::size_t column = 0;  // bytes of that line read up to and including the one it stopped at
  // The message, followed by " at line L column C" when the error has a position.
  std::string display() const;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

}  // namespace sablewick::json
