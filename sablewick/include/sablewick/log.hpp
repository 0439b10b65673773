// Structured logging: events with a level, a target, a message and named fields, written as one
// line each to standard error through the process-wide logger. Nothing is ever logged to
// standard output. Until the logger is installed every event is dropped.
//
// Never pass a token, a key or an Authorization header as a message or field: what a line
// holds is written out, only escaped and cut (see format_line).
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sablewick::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
  std::string_view name;
  std::string value;  // written without quotes, escaped and cut like the message
};

// True when the installed filter lets events of this level and target through. Callers test it
// before building costly fields. Cheap: no allocation, no lock.
bool enabled(Level level, std::string_view target);

// Formats and writes one event when the filter lets it through.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

// The per-target level filter: comma-separated directives, each a level alone ("info"), a
// target alone ("sablewick::client", every level) or "target=level". A directive's target covers
// every event target that begins with it; the longest covering directive decides. Levels are
// trace, debug, info, warn, error and off.
class Filter {
 public:
  // The filter used when the variable is unset or invalid.
  static constexpr std::string_view kDefault = "vantorel=info";

  // Parses a whole filter value; nothing when any piece is invalid. The empty value (or only
  // commas) is a filter that lets nothing through.
  static std::optional<Filter> parse(std::string_view filter_text);

  bool allows(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int min_rank;        // events whose level ranks at least this pass; 5 ("off") lets none
    bool needs_span;     // span-scoped: this program opens no spans, so it never matches
  };
  std::vector<Directive> directives_;  // longest target first
  int lowest_rank_ = 5;                // quick reject before the directive walk
};

// One formatted line, ending in "\n": time, level, target, message, fields. The message and each
// field value keep their first text::kQuoteLimit bytes (a longer one is marked as cut, see
// text::capped), and the control characters (C0, DEL, C1), bytes of broken UTF-8 and the
// backslash are escaped (\n, \r, \t, \\, otherwise \x and two hex digits per byte), so that
// whatever a caller passes stays on its one line and cannot restyle a terminal. Other text is
// written as it is.
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool colour);

// Installs the process-wide logger writing to standard error. Exactly once per process: a second
// call is a broken invariant and aborts with "Unable to install global subscriber".
void install(Filter filter, bool colour);

// Installs from the environment: the filter from VTR_LOG (unset, not UTF-8 or invalid: the
// default filter; empty: nothing is logged) and colour unless NO_COLOR is set to a non-empty,
// valid UTF-8 value.
void install_from_env();

}  // namespace sablewick::log
