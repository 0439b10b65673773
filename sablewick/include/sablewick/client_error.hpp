// ClientError: the failure of one HTTP request to the tracker.
//
// Callers only ever show the display text; the variants exist so that the request code can say
// precisely what went wrong and so that tests can check it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "sablewick/json_error.hpp"

namespace sablewick::client {

class ClientError {
 public:
  // The tracker answered with a status the operation does not accept. `body` is the whole
  // response body as lossy UTF-8, or empty when it could not be read.
  struct Http {
    std::string url;
    std::string body;
    std::uint16_t status = 0;
  };
  // The tracker answered 2xx, but the body is not the JSON the operation expects.
  struct Decode {
    std::string url;
    json::ReadError error;
  };
  // No usable response. `error` is the HTTP layer's text, e.g. "builder error" or
  // "error sending request for url (...)".
  struct Transport {
    std::string url;
    std::string error;
  };

  ClientError(Http e) : kind_(std::move(e)) {}
  ClientError(Decode e) : kind_(std::move(e)) {}
  ClientError(Transport e) : kind_(std::move(e)) {}

  // "HTTP {status} from {url}: {body}", "decode response from {url}: {error}" or
  // "transport error to {url}: {error}".
  std::string display() const;

  const std::variant<Http, Decode, Transport>& kind() const { return kind_; }
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&kind_);
  }

 private:
  std::variant<Http, Decode, Transport> kind_;
};

}  // namespace sablewick::client
