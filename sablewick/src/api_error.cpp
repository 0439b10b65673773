/*
 * Turns each kind of ApiError into display text by visiting its variant: client errors show their
 * own display, a missing board is named in quotes, and messages pass through unchanged.
 */
#include "sablewick/api_error.hpp"

namespace sablewick::api {

namespace {

struct Display {
  std::string operator()(const client::ClientError& e) const { return e.display(); }
  std::string operator()(const ApiError::BoardNotFound& e) const {
    return "board '" + e.name + "' not found";
  }
  std::string operator()(const ApiError::Message& e) const { return e.text; }
};

}  // namespace

std::string ApiError::display() const {
  return std::visit(Display{}, kind_);
}

}  // namespace sablewick::api
