// The positioned reader: syntax messages and positions, type errors, record rules (object and
// array form, unknown, duplicate and missing members), and reading from parsed values.
#include <gtest/gtest.h>

#include <string>

#include "sablewick/json_record.hpp"

namespace json = sablewick::json;

namespace probe {

// A small nested record, read inside Item's tags list, where name is required and hidden falls
// back to false.
struct Tag {
  std::string name;
  bool hidden = false;
};
// Found by overload on std::type_identity<Tag>. The record name appears in messages as "struct
// Tag", and the field order also defines the array form, so ["n",true] reads as name then hidden.
constexpr auto json_record(std::type_identity<Tag>) {
  using namespace json::kind;
  return json::record<Tag>("Tag", json::field("name", &Tag::name, required_text),
                           json::field("hidden", &Tag::hidden, strict_boolean));
}

// One member of each kind that matters for reading.
struct Item {
  // required_text: absent gives "missing field `id`", and null or a non-string gives a type error.
  std::string id;
  // lenient_text: null is accepted and leaves an empty string, as the KeepsValuesAndDefaults test
  // shows.
  std::string title;
  // strict_text: the member may be absent, but null is rejected with a type error.
  std::string body;
  // timestamp reads an i64. It rejects floats and values above INT64_MAX but accepts
  // -9223372036854775808, and absent or null leaves nullopt.
  std::optional<std::int64_t> done;
  std::vector<Tag> tags;
  // json_value stores any value as parsed, keeping member order, "$type" keys included.
  json::Value extra;
};
constexpr auto json_record(std::type_identity<Item>) {
  using namespace json::kind;
  using json::field;
  // The six fields in this order make up the array form, hence "expected struct Item with 6
  // elements".
  return json::record<Item>("Item", field("id", &Item::id, required_text),
                            field("title", &Item::title, lenient_text),
                            field("body", &Item::body, strict_text),
                            field("done", &Item::done, timestamp, json::Emit::when_present),
                            field("tags", &Item::tags, list_of<Tag>, json::Emit::when_not_empty),
                            field("extra", &Item::extra, json_value));
}

// The shape of a tool's argument type: decoded from a parsed object, fields described.
struct ScheduleArgs {
  std::string issue_id;
  // optional_u32 accepts only integer tokens from 0 to 4294967295, and null leaves it empty.
  std::optional<std::uint32_t> estimation_minutes;
  std::optional<std::int64_t> minutes_per_day;
  // optional_string_list tells null apart from an empty list: null gives nullopt, while [] gives
  // an empty vector.
  std::optional<std::vector<std::string>> issue_ids;
};
constexpr auto json_record(std::type_identity<ScheduleArgs>) {
  using namespace json::kind;
  using json::field;
  // The fourth argument is a description that for_each_field hands back along with the field name.
  return json::record<ScheduleArgs>(
      "ScheduleArgs", field("issue_id", &ScheduleArgs::issue_id, required_string, "Issue ID."),
      field("estimation_minutes", &ScheduleArgs::estimation_minutes, optional_u32, "Minutes."),
      field("minutes_per_day", &ScheduleArgs::minutes_per_day, optional_i64, "Per day."),
      field("issue_ids", &ScheduleArgs::issue_ids, optional_string_list, "Issues."));
}

}  // namespace probe

namespace {

// Reads straight from text, so any failure's display() ends with " at line L column C".
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::string("<ok>") : r.error().display();
}

// Parses to an untyped Value first and reports a failure there as bad test input, so syntax
// trouble is not mistaken for a decoding result. Decoding from a Value has no positions, so these
// messages carry no suffix.
template <class T>
std::string value_error(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  if (!v) return "<bad test input: " + v.error().display() + ">";
  auto r = json::from_value<T>(std::move(*v));
  return r ? std::string("<ok>") : r.error().display();
}

// error holds the expected display() text, or "<ok>" when reading must succeed.
struct Case {
  std::string text;
  std::string error;
};

TEST(JsonSyntax, MessagesAndPositions) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[]  \r\n\t", "<ok>"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,\n2,\n x]", "expected value at line 3 column 2"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"("\uZZZZ")", "invalid escape at line 1 column 7"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},  // encoded surrogate
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e-400", "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<json::Value>(c.text), c.error) << c.text;
}

// The 128th opening bracket fails, at column 128. In the record case, `{"id":"A","extra":` is 18
// bytes and the object is itself one level, so the 127th bracket is level 128 at column 18 + 127 =
// 145.
TEST(JsonSyntax, NestingLimitIs128) {
  const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(read_error<json::Value>(nested(127)), "<ok>");
  EXPECT_EQ(read_error<json::Value>(nested(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(read_error<std::vector<json::Value>>(nested(128)),
            "recursion limit exceeded at line 1 column 128");
  // Records count as levels too.
  EXPECT_EQ(read_error<probe::Item>(R"({"id":"A","extra":)" + nested(127) + "}"),
            "recursion limit exceeded at line 1 column 145");
}

// The repeated key "a" keeps its first position but takes the last value. Integers stay integers
// up to uint64 max and int64 min, and one step beyond either becomes a double. -0 is read as a
// double with its sign kept, and output writes UTF-8 directly and drops the escape on '/'.
TEST(JsonValue, NumbersStringsAndRepeatedKeys) {
  auto v = json::from_text<json::Value>(
      R"({"a":1,"b":[-0,1.5,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809],)"
      R"("s":"\u00e9\ud83d\ude00\n\/","a":"x"})");
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(json::to_compact(*v),
            R"({"a":"x","b":[-0.0,1.5,18446744073709551615,1.8446744073709552e19,-9223372036854775808,)"
            R"(-9.223372036854776e18],"s":"é😀\n/"})");
  const auto& b = v->at("b").as_array();
  EXPECT_TRUE(b[2].is_uint64());
  EXPECT_TRUE(b[4].is_int64());
  EXPECT_TRUE(std::signbit(b[0].as_double()));
}

// A type error on a scalar is placed where the value ends, so {"id":5} reports column 7. A
// sequence or map is placed at its opening bracket, and a missing field at the closing brace. A
// duplicate key is reported after the key and any following white space, so the two title cases
// give columns 29 and 33.
TEST(JsonRecord, ReadsFromText) {
  const Case cases[] = {
      {R"({"id":"A"})", "<ok>"},
      {R"({"$type":"Item","id":"A","other":{"login":"x","n":[1,{"a":null},-2.5e3,"\u0041"]}})", "<ok>"},
      {R"({"title":null,"id":"A","done":null,"tags":[],"extra":null})", "<ok>"},
      {"{}", "missing field `id` at line 1 column 2"},
      {"{\n\"title\": \"t\"\n}", "missing field `id` at line 3 column 1"},
      {R"({"ID":"A"})", "missing field `id` at line 1 column 10"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":-5})", "invalid type: integer `-5`, expected a string at line 1 column 8"},
      {R"({"id":true})", "invalid type: boolean `true`, expected a string at line 1 column 10"},
      {R"({"id":2.50})", "invalid type: floating point `2.5`, expected a string at line 1 column 10"},
      {R"({"id":[1]})", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"id":{}})", "invalid type: map, expected a string at line 1 column 6"},
      {R"({"id":x})", "expected value at line 1 column 7"},
      {R"({"id":"A","body":null})", "invalid type: null, expected a string at line 1 column 21"},
      {R"({"id":"A","done":1.5e12})",
       "invalid type: floating point `1500000000000.0`, expected i64 at line 1 column 23"},
      {R"({"id":"A","done":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 36"},
      {R"({"id":"A","done":-9223372036854775808})", "<ok>"},
      {R"({"id":"A","done":"soon"})", "invalid type: string \"soon\", expected i64 at line 1 column 23"},
      {R"({"id":"é","done":"x"})", "invalid type: string \"x\", expected i64 at line 1 column 21"},  // bytes
      {R"({"id":"A","tags":null})", "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"id":"A","tags":{}})", "invalid type: map, expected a sequence at line 1 column 17"},
      {R"({"id":"A","tags":[{"name":"x"},5]})",
       "invalid type: integer `5`, expected struct Tag at line 1 column 32"},
      {R"({"id":"A","tags":[{}]})", "missing field `name` at line 1 column 20"},
      {R"({"id":"A","tags":[{"name":"x","hidden":null}]})",
       "invalid type: null, expected a boolean at line 1 column 43"},
      {R"({"id":"A","title":"t","title":"u"})", "duplicate field `title` at line 1 column 29"},
      {R"({"id":"A","title" : "t","title"  :"u"})", "duplicate field `title` at line 1 column 33"},
      {R"({"id":"A","x":[1,]})", "expected value at line 1 column 18"},
      {R"({"id":"A","x":{"a":1,}})", "key must be a string at line 1 column 22"},
      {"{\"id\":\"A\",\"x\":\"\xff\"}", "<ok>"},  // skipped strings are only scanned
      {R"({"id":"A","x":-})", "invalid number at line 1 column 16"},
      {R"({"id":"A",})", "trailing comma at line 1 column 11"},
      {R"("A")", "invalid type: string \"A\", expected struct Item at line 1 column 3"},
      {"null", "invalid type: null, expected struct Item at line 1 column 4"},
      // Array form: members in declaration order.
      {R"(["A"])", "<ok>"},
      {R"(["A","t","b",null,[["n",true]],{"k":1}])", "<ok>"},
      {"[]", "invalid length 0, expected struct Item with 6 elements at line 1 column 2"},
      {R"(["A",[]])", "invalid type: sequence, expected a string at line 1 column 5"},
      {R"(["A","t","b",null,[],null,1])", "trailing characters at line 1 column 27"},
      {R"(["A","t","b",null,[],null,])", "trailing comma at line 1 column 27"},
      {R"(["A","t","b",null,[[]]])",
       "invalid length 0, expected struct Tag with 2 elements at line 1 column 21"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<probe::Item>(c.text), c.error) << c.text;
}

// A nested failure keeps the position of the innermost offending value. In the third list element,
// the missing id is reported at that element's closing brace, column 25.
TEST(JsonRecord, InnermostPositionWins) {
  EXPECT_EQ(read_error<std::vector<probe::Item>>(R"([{"id":"A","tags":[{"name":1}]}])"),
            "invalid type: integer `1`, expected a string at line 1 column 28");
  EXPECT_EQ(read_error<std::vector<probe::Item>>(R"([{"id":"A","tags":[{}]}])"),
            "missing field `name` at line 1 column 21");
  EXPECT_EQ(read_error<std::vector<probe::Item>>(R"([{"id":"A"},{"id":"B"},{}])"),
            "missing field `id` at line 1 column 25");
}

// Null title reads as "", and extra keeps its member order. The array element ["B","t"] fills only
// id and title, leaving done empty and extra null.
TEST(JsonRecord, KeepsValuesAndDefaults) {
  auto r = json::from_text<std::vector<probe::Item>>(
      R"([{"id":"A","title":null,"done":-5,"extra":{"z":1,"$type":"X","a":[true]}},["B","t"]])");
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->size(), 2u);
  const auto& a = (*r)[0];
  EXPECT_EQ(a.title, "");
  EXPECT_EQ(a.done, -5);
  EXPECT_EQ(json::to_compact(a.extra), R"({"z":1,"$type":"X","a":[true]})");
  const auto& b = (*r)[1];
  EXPECT_EQ(b.id, "B");
  EXPECT_EQ(b.title, "t");
  EXPECT_FALSE(b.done);
  EXPECT_TRUE(b.extra.is_null());
}

// The same rules apply without positions. Extra array elements become "invalid length 7, expected
// fewer elements in array" rather than trailing characters, and unknown members are tolerated here
// too.
TEST(JsonRecord, ReadsFromParsedValues) {
  const Case cases[] = {
      {R"({"id":"A","unknown":[1,{}]})", "<ok>"},
      {"{}", "missing field `id`"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"A","body":null})", "invalid type: null, expected a string"},
      {R"({"id":"A","done":1.5e12})", "invalid type: floating point `1500000000000.0`, expected i64"},
      {R"({"id":"A","done":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"A","tags":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"A","tags":[{"name":"x"},"y"]})", "invalid type: string \"y\", expected struct Tag"},
      {"[]", "invalid length 0, expected struct Item with 6 elements"},
      {R"(["A"])", "<ok>"},
      {R"(["A","t","b",null,[],null,1])", "invalid length 7, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct Item"},
      // A repeated key keeps one member, with the last value.
      {R"({"id":"A","id":5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<probe::Item>(c.text), c.error) << c.text;
}

TEST(JsonRecord, IntegerKindsCheckTheirRange) {
  const Case cases[] = {
      {"0", "<ok>"},
      {"4294967295", "<ok>"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"10.0", "invalid type: floating point `10.0`, expected u32"},
      {"-0", "invalid type: floating point `-0.0`, expected u32"},
      {"1e20", "invalid type: floating point `1e20`, expected u32"},
      {"\"20\"", "invalid type: string \"20\", expected u32"},
      {"null", "invalid type: null, expected u32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_error<std::uint32_t>(c.text), c.error) << c.text;
    // A scalar error is reported at the end of the value, so the column equals the text length,
    // for example 10 for "4294967296".
    const std::string positioned =
        c.error == "<ok>" ? c.error : c.error + " at line 1 column " + std::to_string(c.text.size());
    EXPECT_EQ(read_error<std::uint32_t>(c.text), positioned) << c.text;
  }
  EXPECT_EQ(value_error<std::vector<std::string>>(R"(["a",7])"),
            "invalid type: integer `7`, expected a string");
  EXPECT_EQ(value_error<std::vector<std::string>>(R"("a")"),
            "invalid type: string \"a\", expected a sequence");
  // A value above INT64_MAX is an integer error while it still fits a uint64; one past uint64 max
  // is parsed as a double, so the error becomes a type error.
  EXPECT_EQ(value_error<std::int64_t>("18446744073709551615"),
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(value_error<std::int64_t>("18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e19`, expected i64");
}

TEST(JsonRecord, ArgumentKinds) {
  // Members are checked as they appear and the missing-field check comes last: a bad
  // estimation_minutes is reported before the absent issue_id. Keys must match exactly, so
  // "issueId" does not count.
  const Case cases[] = {
      {"{}", "missing field `issue_id`"},
      {R"({"issueId":"P-1"})", "missing field `issue_id`"},
      {R"({"issue_id":"P-1","estimation_minutes":null,"extra":[1,{}]})", "<ok>"},
      {R"({"estimation_minutes":"10"})", "invalid type: string \"10\", expected u32"},
      {R"({"issue_id":"x","estimation_minutes":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"issue_id":"x","minutes_per_day":-5})", "<ok>"},
      {R"({"issue_id":"x","minutes_per_day":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"issue_ids":"PROJ-1","issue_id":"x"})", "invalid type: string \"PROJ-1\", expected a sequence"},
      {R"({"issue_id":"x","issue_ids":["PROJ-1",7]})", "invalid type: integer `7`, expected a string"},
      {R"({"issue_id":null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<probe::ScheduleArgs>(c.text), c.error) << c.text;

  auto empty = json::from_value<probe::ScheduleArgs>(
      json::Value(boost::json::object{{"issue_id", ""}, {"issue_ids", boost::json::array{}}}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->issue_ids, std::vector<std::string>{});
  auto absent = json::from_value<probe::ScheduleArgs>(
      json::Value(boost::json::object{{"issue_id", ""}, {"issue_ids", nullptr}}));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->issue_ids);

  // Fields are visited in declaration order, and only issue_id reports required().
  std::string fields;
  json::for_each_field<probe::ScheduleArgs>([&](const auto& f) {
    fields += std::string(f.name) + (f.required() ? "!" : "?") + std::string(f.description) + " ";
  });
  EXPECT_EQ(fields,
            "issue_id!Issue ID. estimation_minutes?Minutes. minutes_per_day?Per day. issue_ids?Issues. ");
}

TEST(JsonRecord, DebugQuotesStringsInMessages) {
  // Quotes, backslashes and newlines inside a quoted string are escaped in the message.
  EXPECT_EQ(read_error<bool>(R"("a\"b\\c\n")"),
            R"(invalid type: string "a\"b\\c\n", expected a boolean at line 1 column 11)");
}

// A long string is quoted whole, from the text and from a value alike: only the log cuts.
TEST(JsonRecord, QuotesALongStringWhole) {
  // 8,192 x's plus two quote marks make 8,194 bytes, so the text read fails at column 8194, and
  // the message still quotes the string whole.
  const std::string long_text(8 * 1024, 'x');
  const std::string expected = "invalid type: string \"" + long_text + "\", expected a boolean";
  EXPECT_EQ(read_error<bool>("\"" + long_text + "\""), expected + " at line 1 column 8194");
  EXPECT_EQ(value_error<bool>("\"" + long_text + "\""), expected);
}

}  // namespace
