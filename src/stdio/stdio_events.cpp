/*
 * Emits the stdio run's log lines at fixed levels: a warning for a terminal stdin, info at start
 * and on shutdown, and an error when no client attached.
 */
#include "stdio/stdio_events.hpp"

#include <string>

#include "sablewick/log.hpp"

namespace vantorel::stdio {

namespace log = sablewick::log;

namespace {
constexpr std::string_view kTarget = "vantorel";
}

void log_stdin_is_terminal() {
  log::emit(log::Level::Warn, kTarget,
            "stdin is a terminal; stdio mode expects to be launched by an MCP client that owns "
            "stdin/stdout, not run interactively. For a long-lived service set "
            "VTR_TRANSPORT=http (see docs/deployment.md).");
}

void log_starting_stdio(std::string_view base_url) {
  // Checked first, so the instance text is copied into a field only when Info passes the filter.
  if (!log::enabled(log::Level::Info, kTarget)) return;
  log::emit(log::Level::Info, kTarget, "starting vantorel on stdio",
            {{"instance", std::string(base_url)}});
}

void log_no_client_attached() { log::emit(log::Level::Error, kTarget, kNoClientAttached); }

void log_shutdown_received() {
  log::emit(log::Level::Info, kTarget, "received shutdown signal, exiting");
}

}  // namespace vantorel::stdio
