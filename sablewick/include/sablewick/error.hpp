// Error: a display text with an ordered chain of causes.
//
// An error is either a plain message or a context phrase wrapped around an underlying error,
// which becomes its first cause. Reports show the outermost text; the final report of the
// process shows the whole chain.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace sablewick {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Wraps `cause` in a context phrase: the result displays `phrase`, and `cause` with its own
  // chain follows as the causes.
  static Error wrap(std::string phrase, Error cause);
  Error context(std::string phrase) && { return wrap(std::move(phrase), std::move(*this)); }

  const std::string& message() const { return message_; }
  // The texts of the causes, outermost first (the error's own message is not among them).
  std::vector<std::string> causes() const;

  // "Error: <message>" followed by the "Caused by:" block, ending with a line break.
  std::string report() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

}  // namespace sablewick
