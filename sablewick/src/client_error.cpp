/*
 * Renders a ClientError as one line of text: display() visits the stored variant with Display,
 * whose three overloads format the HTTP, decode and transport kinds, each naming the URL
 * concerned.
 */
#include "sablewick/client_error.hpp"

#include <string>

namespace sablewick::client {

namespace {

struct Display {
  std::string operator()(const ClientError::Http& e) const {
    return "HTTP " + std::to_string(e.status) + " from " + e.url + ": " + e.body;
  }
  std::string operator()(const ClientError::Decode& e) const {
    return "decode response from " + e.url + ": " + e.error.display();
  }
  std::string operator()(const ClientError::Transport& e) const {
    return "transport error to " + e.url + ": " + e.error;
  }
};

}  // namespace

std::string ClientError::display() const { return std::visit(Display{}, kind_); }

}  // namespace sablewick::client
