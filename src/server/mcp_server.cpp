/*
 * Answers MCP requests: ping, initialize, completion, the empty prompt and resource lists,
 * tools/list and tools/call. Each result is a JSON object or an McpError. Tool calls go through
 * the shared router: call_tool checks the name, arguments and task member in turn, runs the route,
 * and wraps the tool's text into a content item. Every method is const, so request tasks can share
 * one server.
 */
#include "server/mcp_server.hpp"

#include <algorithm>
#include <vector>

#include "sablewick/log.hpp"

namespace vantorel::server {

namespace json = boost::json;
using sablewick::unexpected;
using Answer = sablewick::Expected<json::object, McpError>;

namespace {

// The instructions member of the initialize result.
constexpr std::string_view kInstructions =
    "Vantorel server. Tools to search and manage issues (get/create/update/delete, apply commands "
    "to change state/assignee/priority/tags, activity history, custom fields, attachments "
    "(list/upload/download/delete), link types), comments, time-tracking work items, projects "
    "(states, VCS), knowledge base articles, agile boards and sprints, and users. Configured via "
    "YOUTRACK_BASE_URL and YOUTRACK_TOKEN.";

// For example, "prompts" gives {"prompts":[]}.
json::object empty_list(std::string_view member) {
  json::object result;
  result.emplace(member, json::array());
  return result;
}

// A record without an input schema gets an empty object, so every listed tool carries an
// inputSchema object.
json::object tool_json(const ToolRecord& record) {
  json::object tool;
  tool.reserve(3);
  tool.emplace("name", record.name);
  tool.emplace("description", record.description);
  tool.emplace("inputSchema", record.input_schema ? *record.input_schema : json::object());
  return tool;
}

// Sorts pointers rather than copies of the records, so routes registered as "b" then "a" are
// listed as "a", "b". stable_sort keeps router order among equal names.
json::object list_tools(const ToolRouter& router) {
  std::vector<const ToolRecord*> records;
  records.reserve(router.routes().size());
  for (const ToolRoute& r : router.routes()) records.push_back(&r.record);
  std::stable_sort(records.begin(), records.end(),
                   [](const ToolRecord* a, const ToolRecord* b) { return a->name < b->name; });
  json::array tools;
  tools.reserve(records.size());
  for (const ToolRecord* r : records) tools.emplace_back(tool_json(*r));
  json::object result;
  result.emplace("tools", std::move(tools));
  return result;
}

}  // namespace

// Declares only the tools capability, as an empty object.
json::object server_info() {
  json::object capabilities;
  capabilities.emplace("tools", json::object());
  json::object info;
  info.emplace("name", kServerName);
  info.emplace("version", kServerVersion);
  json::object result;
  result.reserve(4);
  result.emplace("protocolVersion", kProtocolVersion);
  result.emplace("capabilities", std::move(capabilities));
  result.emplace("serverInfo", std::move(info));
  result.emplace("instructions", kInstructions);
  return result;
}

// Looks the name up in the router and copies the record, giving nullopt when no route matches.
std::optional<ToolRecord> McpServer::find_tool(std::string_view name) const {
  if (const ToolRoute* route = tool_router_->find(name)) return route->record;
  return std::nullopt;
}

boost::asio::awaitable<Answer> McpServer::handle_request(jsonrpc::Request request,
                                                         RequestContext ctx) const {
  const std::string& method = request.method;
  // Absent or null params become an empty object, so initialize then reports a missing
  // protocolVersion and tools/call a missing name.
  json::object params = request.params ? std::move(*request.params) : json::object();

  if (method == "ping") co_return json::object();
  if (method == "initialize") {
    // Only the type of protocolVersion is checked; the answer always carries kProtocolVersion,
    // whatever version the client sent.
    const json::value* version = params.if_contains("protocolVersion");
    if (version == nullptr || !version->is_string())
      co_return unexpected(
          McpError::invalid_params("Invalid params: `protocolVersion` must be a string"));
    // The params are moved only after the check. When the context has no peer, the client info is
    // not kept.
    if (ctx.peer) ctx.peer->remember_client_info(std::move(params));
    co_return server_info();
  }
  if (method == "completion/complete") {
    json::object completion;
    completion.emplace("values", json::array());
    json::object result;
    result.emplace("completion", std::move(completion));
    co_return result;
  }
  if (method == "prompts/list") co_return empty_list("prompts");
  if (method == "resources/list") co_return empty_list("resources");
  if (method == "resources/templates/list") co_return empty_list("resourceTemplates");
  if (method == "tools/list") co_return list_tools(*tool_router_);
  if (method == "tools/call") co_return co_await call_tool(std::move(params), std::move(ctx));
  // Every other method, the ones this server does not offer among them, is refused under its
  // own name.
  co_return unexpected(McpError::method_not_found(method));
}

// Checks run in a fixed order: name, then arguments, then the task member, then the route lookup.
// The first failure is the one answered.
boost::asio::awaitable<Answer> McpServer::call_tool(json::object params, RequestContext ctx) const {
  const json::value* name_value = params.if_contains("name");
  if (name_value == nullptr || !name_value->is_string())
    co_return unexpected(McpError::invalid_params("Invalid params: `name` must be a string"));
  std::string name(name_value->get_string());

  // Absent or null arguments reach the tool as nullopt, not as an empty object.
  std::optional<json::object> arguments;
  if (json::value* a = params.if_contains("arguments"); a != nullptr && !a->is_null()) {
    if (!a->is_object())
      co_return unexpected(McpError::invalid_params("Invalid params: `arguments` must be an object"));
    arguments = std::move(a->get_object());
  }
  // Only the presence of the member counts, so "task": null also marks the call as task-augmented.
  const bool task_augmented = params.contains("task");

  // No tool declares task support, so a task-augmented call of a known tool is refused.
  if (task_augmented && find_tool(name))
    co_return unexpected(McpError::invalid_params("Tool does not support task-based invocation"));
  // Reached only for names without a route, since known tools were answered just above. Such a
  // call is logged and answered with -32603, while a known tool gets -32602.
  if (task_augmented) {
    sablewick::log::emit(sablewick::log::Level::Info, "mcp::handler::server::tool",
                         "Enqueueing task for tool call: " + name);
    co_return unexpected(McpError::internal("Task processing not implemented"));
  }

  // An unknown name is an invalid-params error, not method-not-found.
  const ToolRoute* route = tool_router_->find(name);
  if (route == nullptr) co_return unexpected(McpError::invalid_params("tool not found"));

  // A named value, not a temporary of the co_await (GCC 12, see docs/architecture.md).
  CallContext call{std::move(ctx), *this, std::move(name), std::move(arguments)};
  CallOutcome outcome = co_await route->call(std::move(call));
  // The tool's own error is passed on unchanged.
  if (!outcome) co_return unexpected(std::move(outcome).error());

  // For example, the outcome "ok" becomes
  // {"content":[{"type":"text","text":"ok"}],"isError":false}; a failed outcome never reaches this
  // point.
  json::object item;
  item.emplace("type", "text");
  item.emplace("text", std::move(*outcome));
  json::array content;
  content.emplace_back(std::move(item));
  json::object result;
  result.emplace("content", std::move(content));
  result.emplace("isError", false);
  co_return result;
}

}  // namespace vantorel::server
