// ApiError: the failure of one tracker operation. Every caller shows its display text and
// nothing else; a failed request converts into it implicitly so that operations pass it upward
// in one step.
#pragma once

#include <string>
#include <variant>

#include "sablewick/client_error.hpp"

namespace sablewick::api {

class ApiError {
 public:
  // No agile board has exactly this name.
  struct BoardNotFound {
    std::string name;
  };
  // A failed argument check or lookup; the text is complete and shown unchanged.
  struct Message {
    std::string text;
  };

  ApiError(client::ClientError e) : kind_(std::move(e)) {}
  ApiError(BoardNotFound e) : kind_(std::move(e)) {}
  ApiError(Message e) : kind_(std::move(e)) {}

  static ApiError board_not_found(std::string name) { return BoardNotFound{std::move(name)}; }
  static ApiError message(std::string text) { return Message{std::move(text)}; }

  // The carried ClientError's text unchanged, "board '{name}' not found", or the message alone.
  std::string display() const;

  const std::variant<client::ClientError, BoardNotFound, Message>& kind() const { return kind_; }

 private:
  std::variant<client::ClientError, BoardNotFound, Message> kind_;
};

}  // namespace sablewick::api
