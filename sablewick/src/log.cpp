#include "sablewick/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "sablewick/text.hpp"

namespace sablewick::log {

namespace {

constexpr int rank(Level level) { return static_cast<int>(level); }
constexpr int kOff = 5;

std::optional<int> parse_level(std::string_view s) {
  const std::string lower = text::ascii_lower(s);
  if (lower == "trace") return rank(Level::Trace);
  if (lower == "debug") return rank(Level::Debug);
  if (lower == "info") return rank(Level::Info);
  if (lower == "warn") return rank(Level::Warn);
  if (lower == "error") return rank(Level::Error);
  if (lower == "off") return kOff;
  return std::nullopt;
}

// Module paths: identifier characters and "::".
bool valid_target(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
  });
}

// "name{field=value,...}" inside the brackets of a span constraint: checked for shape only.
bool valid_span_constraint(std::string_view s) {
  const auto brace = s.find('{');
  std::string_view name = s.substr(0, brace);
  if (!name.empty() && !valid_target(name)) return false;
  if (brace == std::string_view::npos) return !name.empty();
  return s.back() == '}' && s.find('{', brace + 1) == std::string_view::npos;
}

// ---- the installed logger ----

struct Logger {
  Filter filter;
  bool colour;
  std::mutex write_lock;
};

std::atomic<Logger*> g_logger{nullptr};

void write_all(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "?????";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

void append_styled(std::string& out, std::string_view style, std::string_view text, bool colour) {
  if (colour) out += style;
  out += text;
  if (colour) out += kReset;
}

// The bytes a line writes as an escape by name; every other escaped byte is \x and two hex digits.
std::string_view named_escape(unsigned char c) {
  switch (c) {
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
  }
  return {};
}

// A message or field value as format_line writes it. The C1 controls are escaped too (a terminal
// may take U+009B for the start of a control sequence), and a backslash is doubled, so that an
// escape in a line always stands for a byte of the value and no value can pass its own text off
// as one. Values are cut first: callers log texts that peers wrote (a tool name, Hub's or the
// tracker's answer), and these may be huge.
void append_value(std::string& out, std::string_view value) {
  std::string cut;
  if (value.size() > text::kQuoteLimit) {
    cut = text::capped(value);
    value = cut;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(value[k]); };
  const auto escape_byte = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  std::size_t run = 0;  // start of the bytes not yet written, which need no escape
  for (std::size_t i = 0; i < value.size();) {
    const std::size_t n = text::utf8_sequence_length(value, i);  // 0: a byte of broken UTF-8
    const unsigned char c = byte(i);
    // Plain: ASCII but the controls and the backslash; a well-formed sequence but a C1 control.
    const bool plain =
        n == 1 ? c >= 0x20 && c != 0x7F && c != '\\' : n > 1 && !(c == 0xC2 && byte(i + 1) <= 0x9F);
    const std::size_t len = std::max<std::size_t>(n, 1);
    if (!plain) {
      out.append(value.substr(run, i - run));
      if (const std::string_view named = named_escape(c); !named.empty()) {
        out += named;
      } else {
        for (std::size_t k = i; k < i + len; ++k) escape_byte(byte(k));
      }
      run = i + len;
    }
    i += len;
  }
  out.append(value.substr(run));
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view filter_text) {
  Filter f;
  while (true) {
    const auto comma = filter_text.find(',');
    const std::string_view piece = text::trim_spaces_tabs(filter_text.substr(0, comma));
    if (!piece.empty()) {
      Directive d{std::string(), rank(Level::Trace), false};
      std::string_view target = piece;
      if (const auto eq = piece.rfind('='); eq != std::string_view::npos &&
                                            piece.find('}', eq) == std::string_view::npos) {
        const auto level = parse_level(piece.substr(eq + 1));
        if (!level) return std::nullopt;
        d.min_rank = *level;
        target = piece.substr(0, eq);
        if (target.empty()) return std::nullopt;
      } else if (const auto level = parse_level(piece)) {
        d.min_rank = *level;  // a level alone covers every target
        target = {};
      }
      if (!target.empty()) {
        if (const auto bracket = target.find('['); bracket != std::string_view::npos) {
          if (target.back() != ']' ||
              !valid_span_constraint(target.substr(bracket + 1, target.size() - bracket - 2)))
            return std::nullopt;
          d.needs_span = true;
          target = target.substr(0, bracket);
          if (!target.empty() && !valid_target(target)) return std::nullopt;
        } else if (!valid_target(target)) {
          return std::nullopt;
        }
        d.target = std::string(target);
      }
      f.directives_.push_back(std::move(d));
    }
    if (comma == std::string_view::npos) break;
    filter_text.remove_prefix(comma + 1);
  }
  // The longest target decides; among equal targets the later directive wins.
  std::reverse(f.directives_.begin(), f.directives_.end());
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  for (const Directive& d : f.directives_)
    if (!d.needs_span) f.lowest_rank_ = std::min(f.lowest_rank_, d.min_rank);
  return f;
}

bool Filter::allows(Level level, std::string_view target) const {
  if (rank(level) < lowest_rank_) return false;
  for (const Directive& d : directives_) {
    if (d.needs_span || !target.starts_with(d.target)) continue;
    return rank(level) >= d.min_rank;
  }
  return false;
}

std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool colour) {
  using namespace std::chrono;
  // Calendar arithmetic, not gmtime_r: glibc loads the local time zone file on its first call,
  // even for UTC.
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date(day);
  const hh_mm_ss clock(micros - day);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(clock.hours().count()),
                static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()),
                static_cast<long long>(clock.subseconds().count()));

  std::string out;
  out.reserve(64 + target.size() + message.size());
  append_styled(out, kDim, stamp, colour);
  out += ' ';
  append_styled(out, level_colour(level), level_text(level), colour);
  out += ' ';
  append_styled(out, kDim, target, colour);
  append_styled(out, kDim, ":", colour);
  out += ' ';
  append_value(out, message);
  for (const Field& f : fields) {
    out += ' ';
    append_styled(out, kItalic, f.name, colour);
    append_styled(out, kDim, "=", colour);
    append_value(out, f.value);
  }
  out += '\n';
  return out;
}

bool enabled(Level level, std::string_view target) {
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->filter.allows(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || !logger->filter.allows(level, target)) return;
  const std::string line =
      format_line(std::chrono::system_clock::now(), level, target, message, fields, logger->colour);
  const std::lock_guard lock(logger->write_lock);
  write_all(STDERR_FILENO, line);
}

void install(Filter filter, bool colour) {
  // Lives for the rest of the process: other threads may log until the very end.
  auto* logger = new Logger{std::move(filter), colour, {}};
  Logger* expected = nullptr;
  if (!g_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel)) {
    static constexpr std::string_view kMessage = "Unable to install global subscriber\n";
    write_all(STDERR_FILENO, kMessage);
    std::abort();
  }
}

void install_from_env() {
  const char* no_color = std::getenv("NO_COLOR");
  const bool colour = no_color == nullptr || *no_color == '\0' || !text::is_valid_utf8(no_color);

  std::optional<Filter> filter;
  if (const char* filter_text = std::getenv("VTR_LOG"); filter_text != nullptr && text::is_valid_utf8(filter_text))
    filter = Filter::parse(filter_text);
  if (!filter) filter = Filter::parse(Filter::kDefault);
  install(std::move(*filter), colour);
}

}  // namespace sablewick::log
