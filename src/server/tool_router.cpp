/*
 * Keeps tool routes in a vector in registration order and finds them by a linear scan on the exact
 * name. Adding a route checks the name's form and its uniqueness first.
 */
#include "server/tool_router.hpp"

#include <algorithm>

#include "runtime/fault_policy.hpp"
#include "sablewick/log.hpp"

namespace vantorel::server {

namespace {

bool valid_tool_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  // ASCII letters, digits, "_", "-" and "." only. For example "list-issues" passes, while
  // ".hidden" and "a-" fail at an edge.
  const bool chars_ok = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
  auto edge = [](char c) { return c == '-' || c == '.'; };
  return chars_ok && !edge(name.front()) && !edge(name.back());
}

}  // namespace

void ToolRouter::add(ToolRecord record, CallAdapter call) {
  if (!valid_tool_name(record.name))
    sablewick::log::emit(sablewick::log::Level::Warn, "mcp::handler::server::router",
                         "tool name does not follow the MCP tool-name rule",
                         {{"name", std::string(record.name)}});
  // Two routes under one name is a fault of the tool table, not of any input.
  if (find(record.name) != nullptr)
    broken_invariant("tool registered twice: " + std::string(record.name));
  // A pointer returned by find stays valid only until an add makes the vector grow past its
  // reserved room.
  routes_.push_back({std::move(record), call});
}

const ToolRoute* ToolRouter::find(std::string_view name) const {
  for (const ToolRoute& r : routes_)
    if (r.record.name == name) return &r;
  return nullptr;
}

}  // namespace vantorel::server
