// The log events of the stdio run, all under the target "vantorel".
#pragma once

#include <string_view>

namespace vantorel::stdio {

// Logged when standard input ends before the client's "initialize" request.
inline constexpr std::string_view kNoClientAttached =
    "no MCP client is attached to stdin: the stdio transport reached EOF before receiving the "
    "JSON-RPC `initialize` request, so the handshake never began. stdio mode is meant to be "
    "spawned by an MCP client that owns this process's stdin/stdout (your editor, `claude`, "
    "etc.), not launched standalone or as a service with stdin from /dev/null. To run vantorel "
    "as a long-lived service, set `VTR_TRANSPORT=http` (see docs/deployment.md). This is a "
    "transport-layer failure before any YouTrack request: a valid `YOUTRACK_TOKEN` is necessary "
    "but not sufficient and is not the cause here.";

void log_stdin_is_terminal();
void log_starting_stdio(std::string_view base_url);
void log_no_client_attached();
void log_shutdown_received();

}  // namespace vantorel::stdio
