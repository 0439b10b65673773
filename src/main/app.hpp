// The process entry: builds the run time, runs async_main on the calling thread, shuts the run
// time down and turns the outcome into the exit code (0, or 1 after the "Error: " report).
#pragma once

#include "server/tool_router.hpp"

namespace vantorel {

int run_process(int argc, char** argv, server::ToolRouterFactory make_router);

}  // namespace vantorel
