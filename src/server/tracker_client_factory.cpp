/*
 * Hands the base URL and token unchanged to the library client's create and returns its handle.
 */
#include "sablewick/client.hpp"
#include "server/client_source.hpp"

namespace vantorel::server {

TrackerClientHandle make_tracker_client(std::string base_url, std::string token) {
  return sablewick::client::TrackerClient::create(std::move(base_url), std::move(token));
}

}  // namespace vantorel::server
