// Connections as the kernel lists them, for tests and benchmarks that check how many a client
// keeps open.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vtr::test {

// One IPv4 connection of /proc/net/tcp: its ports and the kernel's state code ("01" is
// established). The list is the whole network namespace's, not one process's.
struct TcpRow {
  unsigned long local_port = 0;
  unsigned long remote_port = 0;
  std::string state;
};

inline std::vector<TcpRow> tcp_rows() {
  const auto port_of = [](const std::string& address) {
    const auto colon = address.find(':');
    return colon == std::string::npos ? 0ul : std::stoul(address.substr(colon + 1), nullptr, 16);
  };
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the column names
  std::vector<TcpRow> rows;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    rows.push_back({port_of(local), port_of(remote), state});
  }
  return rows;
}

// Established connections whose far end is `port`: on loopback, the client's side of its
// connections to a server listening there.
inline std::size_t established_connections_to(unsigned short port) {
  std::size_t n = 0;
  for (const TcpRow& row : tcp_rows())
    if (row.remote_port == port && row.state == "01") ++n;
  return n;
}

// Whether the server listening on `server_port` still lists its side of the connection from the
// client's `client_port` as established. A server that gives a connection up leaves that state at
// once, also while the client has left unread what it sent.
inline bool server_side_established(unsigned short server_port, unsigned short client_port) {
  for (const TcpRow& row : tcp_rows())
    if (row.local_port == server_port && row.remote_port == client_port) return row.state == "01";
  return false;
}

}  // namespace vtr::test
