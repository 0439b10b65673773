// The MCP server object: answers every request method that reaches it. It is built once, never
// changed, and read concurrently by every request task of its connection or session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "sablewick/expected.hpp"
#include "server/client_source.hpp"
#include "server/jsonrpc.hpp"
#include "server/mcp_error.hpp"
#include "server/request_context.hpp"
#include "server/tool_router.hpp"
#include "server/version.hpp"

namespace vantorel::server {

inline constexpr std::string_view kProtocolVersion = "2025-11-25";

class McpServer {
 public:
  McpServer(ClientSource client_source, ToolRouter router)
      : McpServer(std::move(client_source), std::make_shared<const ToolRouter>(std::move(router))) {}
  // A router shared with other servers: the http transport builds one server per MCP session,
  // all with the same routes.
  McpServer(ClientSource client_source, std::shared_ptr<const ToolRouter> router)
      : client_source_(std::move(client_source)), tool_router_(std::move(router)) {}

  const ClientSource& client_source() const { return client_source_; }
  const ToolRouter& router() const { return *tool_router_; }

  // The result member of the answer to `request`, or the error object. Never throws for any
  // input; tool calls complete when their body does.
  boost::asio::awaitable<sablewick::Expected<boost::json::object, McpError>> handle_request(
      jsonrpc::Request request, RequestContext ctx) const;

  // A copy of the record of the tool with exactly this name.
  std::optional<ToolRecord> find_tool(std::string_view name) const;

 private:
  boost::asio::awaitable<sablewick::Expected<boost::json::object, McpError>> call_tool(
      boost::json::object params, RequestContext ctx) const;

  ClientSource client_source_;
  std::shared_ptr<const ToolRouter> tool_router_;  // never null
};

// The answer to "initialize": protocol version, capabilities, server info and instructions.
boost::json::object server_info();

}  // namespace vantorel::server
