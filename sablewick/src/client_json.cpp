// The JSON-body POST lives apart from the rest of the client so that code using only the raw
// request forms does not pull in the JSON writer.
#include "sablewick/client.hpp"

namespace sablewick::client {

TrackerClient::Result<void> TrackerClient::post_json(std::string path,
                                                     const boost::json::value& body) const {
  return discard_body(shared_from_this(), Method::Post, base_url_ + path, "application/json",
                      json::to_compact(body));
}

}  // namespace sablewick::client
