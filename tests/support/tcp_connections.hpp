// Connections as the kernel lists them, for tests and benchmarks that check how many a client
// keeps open.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace vtr::test {

// Established IPv4 connections whose far end is `port`: on loopback, the client's side of its
// connections to a server listening there. The list is the whole network namespace's, not one
// process's.
inline std::size_t established_connections_to(unsigned short port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the column names
  std::size_t n = 0;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = remote.find(':');
    if (colon == std::string::npos || state != "01") continue;
    if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port) ++n;
  }
  return n;
}

}  // namespace vtr::test
