// Structured logging: events with a level, a target, a message and named fields, written as one
// line each to standard error through the process-wide logger. Nothing is ever logged to
// standard output. Until the logger is installed every event is dropped.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace sablewick::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
  std::string_view name;
  std::string value;  // written plainly, no quotes
};

// True when the installed filter lets events of this level and target through. Callers test it
// before building costly fields.
bool enabled(Level level, std::string_view target);

// Formats and writes one event when the filter lets it through.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

}  // namespace sablewick::log
