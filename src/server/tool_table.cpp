#include "server/tool_router.hpp"

namespace vantorel::server {

// The tool table: one `add` per tool, in table order. Tools register here as their areas land.
ToolRouter tool_router() {
  ToolRouter router;
  return router;
}

}  // namespace vantorel::server
