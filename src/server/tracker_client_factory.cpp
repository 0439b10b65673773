#include "server/client_source.hpp"

namespace vantorel::server {

// Stand-in until the tracker client library lands: then this becomes
// std::make_shared<const TrackerClient>(TrackerClient::make(base_url, token)). No tool uses the
// client yet.
TrackerClientHandle make_tracker_client(std::string /*base_url*/, std::string /*token*/) {
  return nullptr;
}

}  // namespace vantorel::server
