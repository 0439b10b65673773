// The error object of an MCP answer: a JSON-RPC code and a message, never a data member.
#pragma once

#include <cstdint>
#include <string>

namespace vantorel::server {

struct McpError {
  std::int32_t code = 0;
  std::string message;

  static constexpr std::int32_t kParseError = -32700;
  static constexpr std::int32_t kInvalidRequest = -32600;
  static constexpr std::int32_t kMethodNotFound = -32601;
  static constexpr std::int32_t kInvalidParams = -32602;
  static constexpr std::int32_t kInternalError = -32603;

  static McpError invalid_request(std::string m) { return {kInvalidRequest, std::move(m)}; }
  static McpError method_not_found(std::string m) { return {kMethodNotFound, std::move(m)}; }
  static McpError invalid_params(std::string m) { return {kInvalidParams, std::move(m)}; }
  static McpError internal(std::string m) { return {kInternalError, std::move(m)}; }

  friend bool operator==(const McpError&, const McpError&) = default;
};

}  // namespace vantorel::server
