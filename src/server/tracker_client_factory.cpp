#include <boost/asio/any_io_executor.hpp>

#include "sablewick/client.hpp"
#include "server/client_source.hpp"

namespace vantorel::server {

TrackerClientHandle make_tracker_client(boost::asio::any_io_executor executor, std::string base_url,
                                        std::string token) {
  return sablewick::client::TrackerClient::create(std::move(executor), std::move(base_url),
                                                  std::move(token));
}

}  // namespace vantorel::server
