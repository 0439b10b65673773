// What a tool body is handed besides its arguments: the tracker client of this one call and what
// this caller may do. The server's call adapter resolves both after decoding the arguments and
// before the body starts, so every check a body makes of its arguments comes after the client
// resolution, and a body never looks at who the caller is or over which transport the call came.
//
// The request's cancellation reaches the body through the cancellation state of the coroutine
// that runs it: a cancelled call is abandoned at its next suspension point.
#pragma once

#include <memory>

namespace sablewick::client {
class TrackerClient;
}

namespace vantorel::tools {

using TrackerClientHandle = std::shared_ptr<const sablewick::client::TrackerClient>;

// What a caller may do beyond calling the tracker as itself.
struct CallerRights {
  // Reading files of the machine the server runs on (the attachment upload's `file_path`): the
  // one local user of the stdio transport may; remote callers of the http transport may not.
  bool read_local_files = false;
};

struct ToolContext {
  TrackerClientHandle client;  // never null; held for the length of the call
  CallerRights rights;
};

}  // namespace vantorel::tools
