// A request refused before its handler runs: the status and the plain-text body to answer with
// (content type "text/plain; charset=utf-8").
#pragma once

#include <cstdint>
#include <string>

namespace vantorel::web {

struct Refusal {
  std::uint16_t status = 400;
  std::string body;

  bool operator==(const Refusal&) const = default;
};

}  // namespace vantorel::web
