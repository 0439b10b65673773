/*
 * Chains errors and prints them. wrap() puts an earlier Error behind a new phrase as its cause,
 * and causes() walks that chain from the outermost cause inward. report() prints the top message
 * and then a "Caused by:" section. That section holds a single cause with a plain four-space
 * indent, or numbered entries when there are two or more.
 */
#include "sablewick/error.hpp"

#include <cstdio>

namespace sablewick {

Error Error::wrap(std::string phrase, Error cause) {
  Error e(std::move(phrase));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::vector<std::string> Error::causes() const {
  std::vector<std::string> out;
  for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) out.push_back(c->message_);
  return out;
}

namespace {

// Writes `text` with every line after the first indented by `indent` spaces.
void append_indented(std::string& out, const std::string& text, std::size_t indent) {
  // Only lines after the first are indented, because the caller has already written the first
  // line's prefix.
  for (char ch : text) {
    out += ch;
    if (ch == '\n') out.append(indent, ' ');
  }
}

}  // namespace

std::string Error::report() const {
  std::string out = "Error: " + message_ + "\n";
  const std::vector<std::string> chain = causes();
  if (chain.empty()) return out;
  out += "\nCaused by:\n";
  if (chain.size() == 1) {
    out += "    ";
    append_indented(out, chain.front(), 4);
    out += "\n";
    return out;
  }
  for (std::size_t i = 0; i < chain.size(); ++i) {
    char index[32];
    // Right-aligns the index in five columns, as in "    0: ", so the seven-space indent of
    // continuation lines falls under the text.
    std::snprintf(index, sizeof index, "%5zu: ", i);
    out += index;
    append_indented(out, chain[i], 7);
    out += "\n";
  }
  return out;
}

}  // namespace sablewick
