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

// Whether the server listening on `server_port` still lists its side of the connection from the
// client's `client_port` as established. A server that gives a connection up leaves that state at
// once, also while the client has left unread what it sent.
inline bool server_side_established(unsigned short server_port, unsigned short client_port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the column names
  const auto port_of = [](const std::string& address) {
    const auto colon = address.find(':');
    return colon == std::string::npos ? 0ul : std::stoul(address.substr(colon + 1), nullptr, 16);
  };
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (port_of(local) == server_port && port_of(remote) == client_port) return state == "01";
  }
  return false;
}

}  // namespace vtr::test
