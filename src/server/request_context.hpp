// What the protocol layer hands the dispatch with every request: the connection's peer, the
// request's metadata and its extensions (the http transport puts the parts of the HTTP request
// there). Cancellation of a request reaches its task through the asio cancellation slot of the
// coroutine that runs it.
#pragma once

#include <boost/json/object.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/extensions.hpp"

namespace vantorel::server {

// The other side of one connection (stdio) or session (http). Remembers the parameters of the
// client's first "initialize" for the life of the connection.
class Peer {
 public:
  // Stores the client information unless some is already stored; true when this call stored it.
  bool remember_client_info(boost::json::object params) {
    const std::lock_guard lock(mutex_);
    if (client_info_) return false;
    client_info_ = std::move(params);
    return true;
  }
  std::optional<boost::json::object> client_info() const {
    const std::lock_guard lock(mutex_);
    return client_info_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<boost::json::object> client_info_;
};

struct RequestContext {
  std::shared_ptr<Peer> peer;
  boost::json::object meta;  // the request's "_meta", empty when it has none
  runtime::Extensions extensions;
};

}  // namespace vantorel::server
