// A small type-keyed bag of shared, immutable values: what the layers in front of a request learnt
// about it, carried along by type (the bearer guard puts the caller's Principal there, and the
// http transport hands an MCP request the parts of the HTTP request that carried it).
#pragma once

#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace vantorel::runtime {

// Copies share the values.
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

}  // namespace vantorel::runtime
