// Broken internal invariants end the process at once: they are never caught per task.
#pragma once

#include <string_view>

namespace vantorel {

// Writes the message to standard error and aborts.
[[noreturn]] void broken_invariant(std::string_view message);

}  // namespace vantorel
