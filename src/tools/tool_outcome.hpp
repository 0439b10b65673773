// What a tool call ends with, as the tool bodies make it: the pretty JSON text of the answer, or
// an error with a JSON-RPC code and a message (never data). The server sends the one as the text
// content of the call's result and the other as the call's JSON-RPC error, both unchanged.
//
// Every failure the tracker client reports, an argument check inside an operation included,
// reaches the caller as -32603 with the error's display text; the checks a body makes itself
// are -32602.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "sablewick/api_error.hpp"
#include "sablewick/expected.hpp"
#include "sablewick/json_record.hpp"

namespace vantorel::tools {

struct ToolError {
  std::int32_t code = 0;
  std::string message;

  static constexpr std::int32_t kInvalidParams = -32602;
  static constexpr std::int32_t kInternalError = -32603;

  static ToolError invalid_params(std::string m) { return {kInvalidParams, std::move(m)}; }
  static ToolError internal(std::string m) { return {kInternalError, std::move(m)}; }

  friend bool operator==(const ToolError&, const ToolError&) = default;
};

// A body's outcome: the pretty-printed JSON text of its answer, or its error.
using ToolOutcome = sablewick::Expected<std::string, ToolError>;

// The result text of a tool: the two-space pretty form, members in the order the value holds
// them, no trailing line break. The writer only writes into memory, and every value the tools
// produce is writable, so this never takes the error path in practice; the outcome type keeps
// the bodies' last step uniform.
template <class T>
ToolOutcome to_pretty_json(const T& value) {
  return sablewick::json::to_pretty(value);
}

// A failed local file operation (the attachment upload's temporary files) as a tool error:
// the system's description followed by " (os error N)" for errors the operating system reports.
ToolError io_error_to_tool_error(std::error_code ec);

inline ToolError api_error_to_tool_error(const sablewick::api::ApiError& e) {
  return ToolError::internal(e.display());
}

// The last step most bodies share: a tracker operation's value written as the result, or its
// ApiError as the error.
template <class T>
ToolOutcome answer(sablewick::Expected<T, sablewick::api::ApiError> result) {
  if (!result) return sablewick::unexpected(api_error_to_tool_error(result.error()));
  return to_pretty_json(*result);
}

// A change with no entity to show: the acknowledgement object once the operation succeeded.
inline ToolOutcome acknowledge(sablewick::Expected<void, sablewick::api::ApiError> result,
                               const boost::json::value& ack) {
  if (!result) return sablewick::unexpected(api_error_to_tool_error(result.error()));
  return to_pretty_json(ack);
}

}  // namespace vantorel::tools
