#include "sablewick/client_error.hpp"

#include <string>

namespace sablewick::client {

namespace {

// The reader's error text: its message, and where it stopped when it read from text.
std::string reader_text(const json::ReadError& e) {
  std::string out = e.message;
  if (e.line > 0) {
    out += " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
  }
  return out;
}

struct Display {
  std::string operator()(const ClientError::Http& e) const {
    return "HTTP " + std::to_string(e.status) + " from " + e.url + ": " + e.body;
  }
  std::string operator()(const ClientError::Decode& e) const {
    return "decode response from " + e.url + ": " + reader_text(e.error);
  }
  std::string operator()(const ClientError::Transport& e) const {
    return "transport error to " + e.url + ": " + e.error;
  }
};

}  // namespace

std::string ClientError::display() const { return std::visit(Display{}, kind_); }

}  // namespace sablewick::client
