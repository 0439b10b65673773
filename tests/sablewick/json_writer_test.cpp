// The pretty and compact writers: layout, string escapes, floats, and record write rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sablewick/json_record.hpp"

namespace json = sablewick::json;

namespace probe {

struct Entry {
  std::string id;
  std::optional<std::string> direction;
  std::optional<std::int64_t> resolved;
  std::optional<std::int64_t> start;
  std::vector<std::string> labels;
  bool flag = false;
};
// The record description is found by overload on std::type_identity<Entry>, so to_pretty,
// to_compact and write can serialize Entry. Members are written in the order listed here, as the
// record tests expect. Without an Emit rule, start is always written, as null when unset.
constexpr auto json_record(std::type_identity<Entry>) {
  using namespace json::kind;
  using json::Emit;
  using json::field;
  return json::record<Entry>(
      "Entry", field("id", &Entry::id, strict_text, Emit::when_not_empty),
      field("direction", &Entry::direction, optional_text, Emit::when_present),
      field("resolved", &Entry::resolved, timestamp, Emit::when_present),
      field("start", &Entry::start, timestamp),
      field("labels", &Entry::labels, json::Kind<json::ListOf<json::String>>{}, Emit::when_not_empty),
      field("flag", &Entry::flag, strict_boolean, Emit::never));
}

}  // namespace probe

namespace {

// A parse failure is reported as a test failure, but a default Value is still returned so the
// remaining cases keep running.
json::Value parse(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << v.error().display();
  return v ? std::move(*v) : json::Value();
}

// Empty containers stay on one line, each nesting level indents by two spaces, and a scalar at top
// level gets no newline.
TEST(JsonPretty, Layout) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"[]", "[]"},
      {"{}", "{}"},
      {R"({"ok":true,"deleted_issue_id":"P-1"})", "{\n  \"ok\": true,\n  \"deleted_issue_id\": \"P-1\"\n}"},
      {R"({"a":{},"b":[]})", "{\n  \"a\": {},\n  \"b\": []\n}"},
      {"[[1,2],[],{\"k\":[null]}]",
       "[\n  [\n    1,\n    2\n  ],\n  [],\n  {\n    \"k\": [\n      null\n    ]\n  }\n]"},
      {"\"x\"", "\"x\""},
      {"-12", "-12"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_pretty(parse(c.in)), c.out) << c.in;
}

TEST(JsonPretty, EscapesOnlyQuotesBackslashesAndControls) {
  const json::Value v = "line\nq\"b\\ \xC3\xA9/\x1f\x01\b\f\r\t\x7f";
  EXPECT_EQ(json::to_pretty(v), "\"line\\nq\\\"b\\\\ \xC3\xA9/\\u001f\\u0001\\b\\f\\r\\t\x7f\"");
  EXPECT_EQ(json::to_compact(json::Value(std::string_view("\0z", 2))), "\"\\u0000z\"");
}

// The cases show the layout rule. Magnitudes from 1e-5 up to 1e15 are written in decimal with at
// least one fraction digit. Others use an exponent with no plus sign or padding, for example 1e16
// and 1e-6. Digits are the shortest that read back exactly, so 12345678901234567.0 becomes
// 1.2345678901234568e16.
TEST(JsonPretty, Floats) {
  const struct {
    double in;
    std::string out;
  } cases[] = {
      {10.0, "10.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {-2.5e3, "-2500.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e12, "1500000000000.0"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {0.001234, "0.001234"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e20, "1e20"},
      {-1.234e33, "-1.234e33"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_compact(json::Value(c.in)), c.out) << c.out;
    EXPECT_EQ(json::format_float(c.in), c.out);
    // What is written reads back as the same number.
    auto back = json::from_text<json::Value>(c.out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->as_double(), c.in) << c.out;
  }
  // JSON has no form for infinity or NaN, so the writer emits null, while format_float still names
  // them for messages.
  EXPECT_EQ(json::to_compact(json::Value(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(json::to_compact(json::Value(std::nan(""))), "null");
  // Messages name values that are not finite.
  EXPECT_EQ(json::format_float(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(json::format_float(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(json::format_float(std::nan("")), "NaN");
}

// Whitespace between tokens is dropped, and members keep their input order ("z" before "a") rather
// than being sorted.
TEST(JsonCompact, NoWhiteSpaceAndMemberOrderKept) {
  EXPECT_EQ(json::to_compact(parse(R"( { "z" : [ 1 , { "b" : null } ] , "a" : "x" } )")),
            R"({"z":[1,{"b":null}],"a":"x"})");
}

TEST(JsonRecordWriter, OmitsMembersByTheirRule) {
  probe::Entry e;
  // A default Entry has an empty id and labels and no optionals set, so only start survives.
  EXPECT_EQ(json::to_pretty(e), "{\n  \"start\": null\n}");
  e.id = "7";
  e.direction = "";
  e.resolved = -5;
  e.start = 3;
  e.labels = {"a"};
  e.flag = true;
  // Parsing the pretty text and rewriting it compactly makes the comparison independent of layout.
  // The empty direction is kept because it is present, while flag is dropped under Emit::never
  // even when true.
  EXPECT_EQ(json::to_compact(parse(json::to_pretty(e))),
            R"({"id":"7","direction":"","resolved":-5,"start":3,"labels":["a"]})");
  EXPECT_EQ(json::to_pretty(std::vector<probe::Entry>{}), "[]");
  EXPECT_EQ(json::to_pretty(std::vector<probe::Entry>(2)),
            "[\n  {\n    \"start\": null\n  },\n  {\n    \"start\": null\n  }\n]");
}

TEST(JsonRecordWriter, ComposesWithAnOpenDocument) {
  std::string out;
  // The expected output is indented, so true here selects the pretty layout.
  json::Writer w(out, true);
  w.begin_object();
  w.key("entries");
  // write nests the array inside the object the writer already has open, at its current depth, and
  // the following key still gets its separating comma.
  json::write(w, std::vector<probe::Entry>(1));
  w.key("n");
  w.integer(1);
  w.end_object();
  EXPECT_EQ(out, "{\n  \"entries\": [\n    {\n      \"start\": null\n    }\n  ],\n  \"n\": 1\n}");
}

}  // namespace
