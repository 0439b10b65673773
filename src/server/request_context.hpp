// What the protocol layer hands the dispatch with every request: the connection's peer, the
// request's metadata and its extensions (the http transport puts the parts of the HTTP request
// there). Cancellation of a request reaches its task through the asio cancellation slot of the
// coroutine that runs it.
#pragma once

#include <boost/json/object.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <utility>
#include <vector>

namespace vantorel::server {

// A small type-keyed bag of shared, immutable values. Copies share the values.
class Extensions {
 public:
  template <class T>
  void insert(T value) {
    const std::type_index key(typeid(T));
    auto item = std::make_shared<const T>(std::move(value));
    for (auto& [k, v] : items_)
      if (k == key) {
        v = std::move(item);
        return;
      }
    items_.emplace_back(key, std::move(item));
  }

  template <class T>
  const T* get() const {
    for (const auto& [k, v] : items_)
      if (k == std::type_index(typeid(T))) return static_cast<const T*>(v.get());
    return nullptr;
  }

 private:
  std::vector<std::pair<std::type_index, std::shared_ptr<const void>>> items_;
};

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
  Extensions extensions;
};

}  // namespace vantorel::server
