// Record types declared once as tables that drive reading (from text and from parsed values),
// writing and, for tool arguments, the input schema.
//
// A codec maps one C++ type to one JSON shape. A field binds a member name to a data member, a
// codec, whether the member is required, whether and when it is written, and a description. A
// record type is declared by an ADL-visible function next to it:
//
//   struct Sprint { std::string id; std::string name; std::optional<std::int64_t> start; };
//   constexpr auto json_record(std::type_identity<Sprint>) {
//     using namespace sablewick::json::kind;
//     return sablewick::json::record<Sprint>("Sprint",
//         field("id", &Sprint::id, required_text),
//         field("name", &Sprint::name, required_text),
//         field("start", &Sprint::start, timestamp));
//   }
//
// after which from_text<Sprint>, from_value<std::vector<Sprint>>, to_pretty<Sprint> and the
// record codecs all work. The record's name gives the expecting text ("struct Sprint") and the
// count text of the array form ("struct Sprint with 3 elements").
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "sablewick/expected.hpp"
#include "sablewick/json.hpp"
#include "sablewick/json_error.hpp"
#include "sablewick/json_reader.hpp"

namespace sablewick::json {

// ---------------------------------------------------------------------------------------------
// Codecs. Each has value_type, an expecting text, read from text, read from a parsed value and
// write. Reads fill a value-initialised target and return false with the error in the context.

struct String {
  using value_type = std::string;
  static constexpr std::string_view expecting = "a string";
  static bool read(TextReader& r, std::string& out);
  static bool read(ReadContext& r, Value&& v, std::string& out);
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

struct Bool {
  using value_type = bool;
  static constexpr std::string_view expecting = "a boolean";
  static bool read(TextReader& r, bool& out);
  static bool read(ReadContext& r, Value&& v, bool& out);
  static void write(Writer& w, bool v) { w.boolean(v); }
};

// Any JSON value, held as received.
struct AnyJson {
  using value_type = Value;
  static constexpr std::string_view expecting = "any valid JSON value";
  static bool read(TextReader& r, Value& out) { return r.parse_value(out); }
  static bool read(ReadContext&, Value&& v, Value& out) {
    out = std::move(v);
    return true;
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

namespace detail {

template <class T>
consteval std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// Checks a number read for an integer of the range [min, max] and names the failure.
bool accept_integer(ReadContext& r, const Number& n, std::int64_t min, std::uint64_t max,
                    std::string_view name);
// The number held by a parsed value, false (with the type error) for any other value.
bool number_of(ReadContext& r, const Value& v, std::string_view expecting, Number& out);

}  // namespace detail

// An integer of type T, named like "i64" or "u32" in messages. Floats fail, integers out of the
// type's range fail with "invalid value".
template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)struct Integer {
  using value_type = T;
  static constexpr std::string_view expecting = detail::integer_name<T>();

  static bool read(TextReader& r, T& out) {
    Number n;
    if (!r.read_number(n, expecting)) return false;
    if (!accept(r, n, out)) {
      r.fix_position();
      return false;
    }
    return true;
  }
  static bool read(ReadContext& r, Value&& v, T& out) {
    Number n;
    return detail::number_of(r, v, expecting, n) && accept(r, n, out);
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>)
      w.integer(v);
    else
      w.unsigned_integer(v);
  }

 private:
  static bool accept(ReadContext& r, const Number& n, T& out) {
    if (!detail::accept_integer(r, n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                expecting))
      return false;
    out = n.kind == Number::Kind::unsigned_int ? static_cast<T>(n.u) : static_cast<T>(n.i);
    return true;
  }
};

// A JSON array of C.
template <class C>
struct ListOf {
  using value_type = std::vector<typename C::value_type>;
  static constexpr std::string_view expecting = "a sequence";

  static bool read(TextReader& r, value_type& out) {
    const int c = r.peek_ws();
    if (c < 0) return r.peek_error("EOF while parsing a value");
    if (c != '[') return r.invalid_type(expecting);
    if (!r.enter()) return false;
    r.eat();
    bool ok = true, first = true;
    for (;;) {
      const auto step = r.next_element(first);
      if (step == TextReader::Step::end) break;
      if (step == TextReader::Step::failed || !C::read(r, out.emplace_back())) {
        ok = false;
        break;
      }
    }
    r.leave();
    if (ok) return r.end_seq();
    r.end_seq_after_error();
    r.fix_position();
    return false;
  }
  static bool read(ReadContext& r, Value&& v, value_type& out) {
    if (!v.is_array()) return r.invalid_type(v, expecting);
    auto& a = v.get_array();
    out.reserve(a.size());
    for (auto& e : a)
      if (!C::read(r, std::move(e), out.emplace_back())) return false;
    return true;
  }
  static void write(Writer& w, const value_type& v) {
    w.begin_array();
    for (const auto& e : v) C::write(w, e);
    w.end_array();
  }
};

// C or nothing: JSON null reads as nothing and nothing is written as null.
template <class C>
struct Optional {
  using value_type = std::optional<typename C::value_type>;
  static constexpr std::string_view expecting = C::expecting;

  static bool read(TextReader& r, value_type& out) {
    if (r.peek_ws() == 'n') {
      r.eat();
      out.reset();
      return r.parse_ident("ull");
    }
    return C::read(r, out.emplace());
  }
  static bool read(ReadContext& r, Value&& v, value_type& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return C::read(r, std::move(v), out.emplace());
  }
  static void write(Writer& w, const value_type& v) {
    if (v)
      C::write(w, *v);
    else
      w.null();
  }
};

// C where JSON null reads as C's empty value.
template <class C>
struct NullAsDefault {
  using value_type = typename C::value_type;
  static constexpr std::string_view expecting = C::expecting;

  static bool read(TextReader& r, value_type& out) {
    if (r.peek_ws() == 'n') {
      r.eat();
      out = value_type{};
      return r.parse_ident("ull");
    }
    return C::read(r, out);
  }
  static bool read(ReadContext& r, Value&& v, value_type& out) {
    if (v.is_null()) {
      out = value_type{};
      return true;
    }
    return C::read(r, std::move(v), out);
  }
  static void write(Writer& w, const value_type& v) { C::write(w, v); }
};

// ---------------------------------------------------------------------------------------------
// Fields and record descriptors.

enum class Presence { required, defaulted };

// When a field is written.
enum class Emit {
  always,
  when_present,    // an optional holding a value
  when_not_empty,  // a text or list that is not empty
  never,
};

// A codec together with whether the member is required.
template <class C>
struct Kind {
  Presence presence = Presence::defaulted;
};

template <class R, class C>
struct Field {
  using record_type = R;
  using codec_type = C;
  using value_type = typename C::value_type;

  std::string_view name;
  value_type R::*member;
  Presence presence;
  Emit emit;
  std::string_view description;

  bool required() const { return presence == Presence::required; }
  bool written(const R& r) const {
    const auto& v = r.*member;
    switch (emit) {
      case Emit::always:
        return true;
      case Emit::never:
        return false;
      case Emit::when_present:
        if constexpr (requires { v.has_value(); }) return v.has_value();
        return true;
      case Emit::when_not_empty:
        if constexpr (requires { v.empty(); }) return !v.empty();
        return true;
    }
    return true;
  }
};

template <class R, class C, class T>
requires std::same_as<T, typename C::value_type>
constexpr Field<R, C> field(std::string_view name, T R::*member, Kind<C> kind, Emit emit = Emit::always) {
  return {name, member, kind.presence, emit, {}};
}

// A field with a description (tool arguments, whose input schemas show it).
template <class R, class C, class T>
requires std::same_as<T, typename C::value_type>
constexpr Field<R, C> field(std::string_view name, T R::*member, Kind<C> kind, std::string_view description) {
  return {name, member, kind.presence, Emit::always, description};
}

template <class R, class... Fs>
struct Record {
  using record_type = R;
  static constexpr std::size_t size = sizeof...(Fs);

  std::string_view name;
  std::tuple<Fs...> fields;

  // Calls f(index, field) for every field in declaration order while f returns true.
  template <class F>
  constexpr bool each(F&& f) const {
    return each_impl(f, std::index_sequence_for<Fs...>{});
  }

 private:
  template <class F, std::size_t... I>
  constexpr bool each_impl(F& f, std::index_sequence<I...>) const {
    return (f(I, std::get<I>(fields)) && ...);
  }
};

template <class R, class... Fs>
requires(std::same_as<typename Fs::record_type, R>&&...) constexpr Record<R, Fs...> record(
    std::string_view name, Fs... fields) {
  return {name, {fields...}};
}

// A record type: one with a json_record(std::type_identity<R>) function found by ADL.
template <class R>
concept Described = requires {
  json_record(std::type_identity<R>{});
};

template <Described R>
inline constexpr auto descriptor = json_record(std::type_identity<R>{});

// "struct Issue": what type errors say a record position expected.
template <Described R>
std::string expecting_text() {
  return "struct " + std::string(descriptor<R>.name);
}

// "struct Issue with 6 elements": what a too short array form expected.
template <Described R>
std::string count_text() {
  constexpr std::size_t n = std::remove_cvref_t<decltype(descriptor<R>)>::size;
  return expecting_text<R>() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Calls f(field) for each field of R in declaration order (schema generation, for example).
template <Described R, class F>
constexpr void for_each_field(F&& f) {
  descriptor<R>.each([&](std::size_t, const auto& fd) {
    f(fd);
    return true;
  });
}

// A record from a JSON object (members by name) or array (members in declaration order).
template <Described R>
struct RecordOf {
  using value_type = R;

  static bool read(TextReader& r, R& out) {
    const int c = r.peek_ws();
    if (c < 0) return r.peek_error("EOF while parsing a value");
    bool ok;
    if (c == '[') {
      if (!r.enter()) return false;
      r.eat();
      ok = read_elements(r, out);
      r.leave();
      if (ok) {
        ok = r.end_seq();
      } else {
        r.end_seq_after_error();
      }
    } else if (c == '{') {
      if (!r.enter()) return false;
      r.eat();
      ok = read_members(r, out);
      r.leave();
      if (ok) {
        ok = r.end_map();
      } else {
        r.end_map_after_error();
      }
    } else {
      return r.invalid_type(expecting_text<R>());
    }
    if (!ok) r.fix_position();
    return ok;
  }

  static bool read(ReadContext& r, Value&& v, R& out) {
    constexpr const auto& d = descriptor<R>;
    if (v.is_object()) {
      std::array<bool, field_count> seen{};
      for (auto& kv : v.get_object()) {
        const std::string_view key = kv.key();
        bool ok = true;
        d.each([&](std::size_t i, const auto& f) {
          if (f.name != key) return true;
          using C = typename std::remove_cvref_t<decltype(f)>::codec_type;
          if (seen[i]) {
            ok = r.duplicate_field(f.name);
          } else {
            seen[i] = true;
            ok = C::read(r, std::move(kv.value()), out.*f.member);
          }
          return false;
        });
        if (!ok) return false;
      }
      return check_required(r, seen);
    }
    if (v.is_array()) {
      auto& a = v.get_array();
      std::size_t next = 0;
      bool ok = true;
      d.each([&](std::size_t i, const auto& f) {
        using C = typename std::remove_cvref_t<decltype(f)>::codec_type;
        if (next < a.size()) {
          ok = C::read(r, std::move(a[next++]), out.*f.member);
        } else if (f.required()) {
          ok = r.invalid_length(i, count_text<R>());
        }
        return ok;
      });
      if (ok && next < a.size()) ok = r.invalid_length(a.size(), "fewer elements in array");
      return ok;
    }
    return r.invalid_type(v, expecting_text<R>());
  }

  static void write(Writer& w, const R& v) {
    w.begin_object();
    descriptor<R>.each([&](std::size_t, const auto& f) {
      using C = typename std::remove_cvref_t<decltype(f)>::codec_type;
      if (f.written(v)) {
        w.key(f.name);
        C::write(w, v.*f.member);
      }
      return true;
    });
    w.end_object();
  }

 private:
  static constexpr std::size_t field_count = std::remove_cvref_t<decltype(descriptor<R>)>::size;

  static bool read_members(TextReader& r, R& out) {
    constexpr const auto& d = descriptor<R>;
    std::array<bool, field_count> seen{};
    std::string key;
    bool first = true;
    for (;;) {
      const auto step = r.next_key(first, key);
      if (step == TextReader::Step::failed) return false;
      if (step == TextReader::Step::end) break;
      bool known = false, ok = true;
      d.each([&](std::size_t i, const auto& f) {
        if (f.name != key) return true;
        using C = typename std::remove_cvref_t<decltype(f)>::codec_type;
        known = true;
        if (seen[i]) {
          ok = r.duplicate_field(f.name);
        } else {
          seen[i] = true;
          ok = r.object_colon() && C::read(r, out.*f.member);
        }
        return false;
      });
      if (!known) ok = r.object_colon() && r.skip_value();
      if (!ok) return false;
    }
    return check_required(r, seen);
  }

  static bool read_elements(TextReader& r, R& out) {
    bool first = true, ended = false, ok = true;
    descriptor<R>.each([&](std::size_t i, const auto& f) {
      using C = typename std::remove_cvref_t<decltype(f)>::codec_type;
      if (!ended) {
        const auto step = r.next_element(first);
        if (step == TextReader::Step::failed) return ok = false;
        if (step == TextReader::Step::item) return ok = C::read(r, out.*f.member);
        ended = true;
      }
      if (f.required()) ok = r.invalid_length(i, count_text<R>());
      return ok;
    });
    return ok;
  }

  template <std::size_t N>
  static bool check_required(ReadContext& r, const std::array<bool, N>& seen) {
    bool ok = true;
    descriptor<R>.each([&](std::size_t i, const auto& f) {
      if (f.required() && !seen[i]) ok = r.missing_field(f.name);
      return ok;
    });
    return ok;
  }
};

// ---------------------------------------------------------------------------------------------
// The kinds records and tool arguments are declared with.

namespace kind {

template <class C>
inline constexpr Kind<C> required{Presence::required};
template <class C>
inline constexpr Kind<C> defaulted{Presence::defaulted};

// Tracker records.
inline constexpr Kind<String> required_text{Presence::required};     // null fails
inline constexpr Kind<String> strict_text{};                         // absent: empty; null fails
inline constexpr Kind<NullAsDefault<String>> lenient_text{};         // absent or null: empty
inline constexpr Kind<Optional<String>> optional_text{};             // absent or null: none
inline constexpr Kind<Optional<Integer<std::int64_t>>> timestamp{};  // epoch milliseconds or none
inline constexpr Kind<Integer<std::int64_t>> integer{};              // absent: 0; null fails
inline constexpr Kind<Bool> strict_boolean{};                        // absent: false; null fails
inline constexpr Kind<NullAsDefault<Bool>> lenient_boolean{};        // absent or null: false
template <Described R>
inline constexpr Kind<ListOf<RecordOf<R>>> list_of{};  // absent: empty; null fails
template <Described R>
inline constexpr Kind<NullAsDefault<ListOf<RecordOf<R>>>> lenient_list_of{};  // null: empty
template <Described R>
inline constexpr Kind<RecordOf<R>> record_of{};  // absent: all defaults; null fails
template <Described R>
inline constexpr Kind<Optional<RecordOf<R>>> optional_record{};
inline constexpr Kind<AnyJson> json_value{};                     // absent: null
inline constexpr Kind<Optional<AnyJson>> optional_json_value{};  // absent or null: none

// Tool arguments.
inline constexpr Kind<String> required_string{Presence::required};
inline constexpr Kind<Optional<String>> optional_string{};
inline constexpr Kind<Integer<std::uint32_t>> required_u32{Presence::required};
inline constexpr Kind<Optional<Integer<std::uint32_t>>> optional_u32{};
inline constexpr Kind<Optional<Integer<std::int64_t>>> optional_i64{};
inline constexpr Kind<Optional<ListOf<String>>> optional_string_list{};

}  // namespace kind

// ---------------------------------------------------------------------------------------------
// The codec of a C++ type at the top level of a read or write.

template <class T>
struct DefaultCodec;
template <>
struct DefaultCodec<std::string> {
  using type = String;
};
template <>
struct DefaultCodec<bool> {
  using type = Bool;
};
template <>
struct DefaultCodec<Value> {
  using type = AnyJson;
};
template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)struct DefaultCodec<T> {
  using type = Integer<T>;
};
template <class T>
struct DefaultCodec<std::vector<T>> {
  using type = ListOf<typename DefaultCodec<T>::type>;
};
template <class T>
struct DefaultCodec<std::optional<T>> {
  using type = Optional<typename DefaultCodec<T>::type>;
};
template <Described R>
struct DefaultCodec<R> {
  using type = RecordOf<R>;
};

template <class T>
using codec_for = typename DefaultCodec<T>::type;

template <class T>
Expected<T, ReadError> from_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!codec_for<T>::read(r, out) || !r.end()) return unexpected(r.take_error());
  return out;
}

template <class T>
Expected<T, ReadError> from_value(Value&& v) {
  ReadContext r;
  T out{};
  if (!codec_for<T>::read(r, std::move(v), out)) return unexpected(r.take_error());
  return out;
}

// Writes v at the writer's current place: a whole document, an array element or a member value.
template <class T>
void write(Writer& w, const T& v) {
  codec_for<T>::write(w, v);
}

template <class T>
std::string to_pretty(const T& v) {
  std::string out;
  out.reserve(128);
  Writer w(out, true);
  codec_for<T>::write(w, v);
  return out;
}

}  // namespace sablewick::json
