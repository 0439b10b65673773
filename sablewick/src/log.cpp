#include "sablewick/log.hpp"

namespace sablewick::log {

// Placeholder until the logger lands: every event is dropped.
bool enabled(Level, std::string_view) { return false; }
void emit(Level, std::string_view, std::string_view, std::initializer_list<Field>) {}

}  // namespace sablewick::log
