// The request forms the REST operations use, on top of the client core: each passes a failed
// request upward as the ApiError that shows the ClientError unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sablewick/api.hpp"

namespace sablewick::api::detail {

// The percent-encoded form of an identifier or free-text value, ready for a path or a query.
inline std::string enc(std::string_view v) {
  return percent_encode_query_value(v).str();
}

inline Unexpected<ApiError> fail(std::string message) {
  return unexpected(ApiError::message(std::move(message)));
}

// Typed JSON GET (retried): base URL + path, Accept application/json, the body read as T.
template <class T>
Op<T> get(const TrackerClient& c, std::string path) {
  auto r = co_await c.get_json<T>(std::move(path));
  if (!r) co_return unexpected(ApiError(std::move(r).error()));
  co_return std::move(*r);
}

// POST of a JSON body, sent once; the answer is read and dropped.
inline Op<void> post(const TrackerClient& c, std::string path, json::Value body) {
  auto r = co_await c.post_json(std::move(path), std::move(body));
  if (!r) co_return unexpected(ApiError(std::move(r).error()));
  co_return Expected<void, ApiError>{};
}

// POST of a JSON body, sent once; the 2xx answer read as T.
template <class T>
Op<T> post_for(const TrackerClient& c, std::string path, json::Value body) {
  auto r = co_await c.post_json_for<T>(std::move(path), std::move(body));
  if (!r) co_return unexpected(ApiError(std::move(r).error()));
  co_return std::move(*r);
}

// Typed JSON GET of an array of untyped values; a body that is not an array fails to decode.
inline Op<std::vector<json::Value>> get_values(const TrackerClient& c, std::string path) {
  co_return co_await get<std::vector<json::Value>>(c, std::move(path));
}

// DELETE, sent once; the answer is dropped.
inline Op<void> del(const TrackerClient& c, std::string path) {
  auto r = co_await c.delete_resource(std::move(path));
  if (!r) co_return unexpected(ApiError(std::move(r).error()));
  co_return Expected<void, ApiError>{};
}

}  // namespace sablewick::api::detail
