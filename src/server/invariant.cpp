/*
 * Reports a broken invariant on standard error with one raw write, then aborts the process.
 */
#include "server/invariant.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vantorel {

void broken_invariant(std::string_view message) {
  std::string line(message);
  line += '\n';
  [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

}  // namespace vantorel
