// The building blocks under the record engine: the positioned text reader, the error context of
// reads from parsed values, and the writer. Record and argument types never use these directly;
// codecs (json_record.hpp) do.
//
// The reader follows the conventions of the widespread streaming deserializer whose messages the
// tracker client reports: one pass over the bytes, errors carrying the line and the column (in
// bytes) where reading stopped, a nesting limit of 128, and type errors naming what was found and
// what was expected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sablewick/json_error.hpp"

namespace sablewick::json {

// A number as read: an integer that fits u64, a negative integer that fits i64, or a float.
struct Number {
  enum class Kind { unsigned_int, signed_int, floating };
  Kind kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The shortest text that reads back as `d`, laid out with a ".0" for whole numbers up to 16
// digits and an exponent for very large or small ones ("10.0", "0.001", "1e20", "1.5e-7").
std::string format_float(double d);

// How a value that did not fit is named in "invalid type" and "invalid value" messages.
std::string describe_number(const Number& n);
std::string describe_value(const Value& v);

// Collects the first error of a read. The message is all that reads from parsed values report;
// the text reader adds the position.
class ReadContext {
 public:
  bool failed() const { return failed_; }
  ReadError take_error() { return std::move(error_); }

  // Sets an error without a position. Always returns false, so that readers can
  // `return ctx.custom(...)`.
  bool custom(std::string message);
  bool invalid_type(std::string_view found, std::string_view expecting);
  bool invalid_value(std::string_view found, std::string_view expecting);
  bool invalid_length(std::size_t length, std::string_view expecting);
  bool missing_field(std::string_view name);
  bool duplicate_field(std::string_view name);
  // "invalid type" for a parsed value of the wrong JSON type.
  bool invalid_type(const Value& found, std::string_view expecting);

 protected:
  ReadError error_;
  bool failed_ = false;
};

// A cursor over one JSON text. Every operation that can fail returns false and leaves the error
// in the context; the caller stops at once.
class TextReader : public ReadContext {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // Skips JSON white space and returns the next byte unconsumed, or -1 at the end of the text.
  int peek_ws();
  void eat() { ++index_; }

  // Errors at the current index, at the index of the byte after the next one (the peeked byte
  // included), and the position given to an error that has none yet (at the current index).
  bool error(std::string message);
  bool peek_error(std::string message);
  void fix_position();

  // The nesting guard around every array and object.
  bool enter();
  void leave() { ++remaining_depth_; }

  // Type error for the value at the cursor (white space already skipped): a scalar is read first
  // and the error stands after it; an array or object is left unread and the error stands before.
  bool invalid_type(std::string_view expecting);

  // Scalars. The cursor stands on the value's first byte unless noted.
  bool parse_ident(std::string_view rest);  // after the first letter of true, false or null
  bool parse_string(std::string& out);      // after the opening quote
  bool parse_number(Number& out);           // on '-' or a digit
  // A number where one is expected: type errors and end of text included.
  bool read_number(Number& out, std::string_view expecting);
  // Any value as an untyped tree; objects keep the first place of a repeated key with the last value.
  bool parse_value(Value& out);
  // Skips one value of any kind, checking its syntax.
  bool skip_value();

  // Arrays and objects, after the opening bracket or brace.
  enum class Step { item, end, failed };
  Step next_element(bool& first);
  Step next_key(bool& first, std::string& key);
  bool object_colon();
  bool end_seq();
  bool end_map();
  // What end_seq and end_map consume when the contents failed, for the position of the error.
  void end_seq_after_error();
  void end_map_after_error();

  // Only white space may remain.
  bool end();

 private:
  struct Position {
    std::size_t line, column;
  };
  Position position_of(std::size_t index) const;
  int peek_byte() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
  bool set_error(std::string message, Position p);
  bool parse_escape(std::string& out);
  bool decode_hex_escape(std::uint16_t& out);
  bool parse_unicode_escape(std::string& out);
  bool finish_float(std::size_t start, bool positive, Number& out);
  bool ignore_integer();
  bool ignore_str();

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
  std::string scratch_;
};

// Writes JSON text, pretty (two-space indentation) or compact, into a string.
class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  void null();
  void boolean(bool b);
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  void number(double d);  // not finite: null
  void string(std::string_view s);
  void value(const Value& v);

  void begin_object();
  void key(std::string_view name);  // the member's value follows
  void end_object();
  void begin_array();
  void end_array();

 private:
  void before_value();
  void newline_indent();
  void quote(std::string_view s);

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> has_items_;  // one per open array or object
};

}  // namespace sablewick::json
