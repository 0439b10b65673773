// The transport choice: the first `--transport` option of the command line, else VTR_TRANSPORT,
// else stdio.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"

namespace vantorel {

enum class Transport { Stdio, Http };

// Trims Unicode white space, lower-cases ASCII letters and accepts exactly "stdio" and "http".
sablewick::Expected<Transport, sablewick::Error> parse_transport(std::string_view value);

// `args` without the program name. Reads VTR_TRANSPORT only when no option names a transport.
sablewick::Expected<Transport, sablewick::Error> choose_transport(const std::vector<std::string>& args);

}  // namespace vantorel
