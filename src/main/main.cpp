/*
 * Hands the process arguments and the tool routes to run_process.
 */
#include "main/app.hpp"
#include "server/tool_routes.hpp"

int main(int argc, char** argv) {
  return vantorel::run_process(argc, argv, &vantorel::server::tool_router);
}
