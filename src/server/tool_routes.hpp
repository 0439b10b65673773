// The routes of every tool of the program, built from the tool table (tools/tool_table.hpp).
#pragma once

#include "server/tool_router.hpp"

namespace vantorel::server {

// A new router holding one route per entry of the tool table, in the table's order: the record
// with the tool's name, description and the shared input schema of its argument type, and the
// call adapter of its argument type and body.
ToolRouter tool_router();

}  // namespace vantorel::server
