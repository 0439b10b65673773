// Argument decoding and input schemas of the tool argument types.
#include "tools/tool_args.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <functional>
#include <map>
#include <thread>

#include "tools/tool_table.hpp"

namespace {

using namespace vantorel::tools;
namespace json = boost::json;

// Decodes `args_text` as the named type; "ok" on success, else the decoder's message.
std::string decode_as(const std::string& type, const std::string& args_text) {
  // A function-local static, so the map is built once on the first call. It is keyed by each
  // type's descriptor name, so a row's type string must match that name exactly, and at() throws
  // for a name not added here.
  static const std::map<std::string, std::function<std::string(const json::object&)>> decoders = [] {
    std::map<std::string, std::function<std::string(const json::object&)>> m;
    // The type arrives as a std::type_identity tag because a lambda's template argument cannot
    // otherwise be deduced from the call.
    auto add = [&]<class T>(std::type_identity<T>) {
      m[std::string(sablewick::json::descriptor<T>.name)] = [](const json::object& o) -> std::string {
        auto r = decode_args<T>(o);
        // The decoder's message is returned whole, so rows compare its full text.
        return r ? "ok" : r.error().message;
      };
    };
    add(std::type_identity<GetIssueArgs>{});
    add(std::type_identity<CreateIssueArgs>{});
    add(std::type_identity<SearchIssuesArgs>{});
    add(std::type_identity<TimelineArgs>{});
    add(std::type_identity<AddWorkItemArgs>{});
    add(std::type_identity<ArticleIdArgs>{});
    add(std::type_identity<NoArgs>{});
    add(std::type_identity<SetSprintArgs>{});
    add(std::type_identity<ActivitiesArgs>{});
    add(std::type_identity<GetUserArgs>{});
    add(std::type_identity<ListUsersArgs>{});
    return m;
  }();
  // args_text must parse to a JSON object; as_object throws on any other kind.
  return decoders.at(type)(json::parse(args_text).as_object());
}

struct DecodeCase {
  const char* type;
  const char* args;
  const char* expected;  // "ok" or the decoder's message
};

// Unknown members such as "x" or "issueId" are ignored and an empty string satisfies a required
// string. Integers are checked against the target range, so u32 takes 0 through 4294967295 and
// refuses -1 and 4294967296 as values, while any floating point, even 10.0, is a type error. Null
// passes for optional members but not for minutes or id.
const DecodeCase kDecodeCases[] = {
    {"GetIssueArgs", R"({})", "missing field `issue_id`"},
    {"GetIssueArgs", R"({"issue_id": 42})", "invalid type: integer `42`, expected a string"},
    {"GetIssueArgs", R"({"issueId": "P-1"})", "missing field `issue_id`"},
    {"GetIssueArgs", R"({"issue_id": ""})", "ok"},
    {"GetIssueArgs", R"({"issue_id": "P-1", "x": {"y": [1]}})", "ok"},
    {"CreateIssueArgs", R"({})", "missing field `project_short_name`"},
    {"CreateIssueArgs", R"({"project_short_name": "P"})", "missing field `summary`"},
    // Members are examined before the missing required fields, in request order.
    {"CreateIssueArgs", R"({"assignee": 3})", "invalid type: integer `3`, expected a string"},
    {"CreateIssueArgs", R"({"issue_type": true, "assignee": 3})", "invalid type: boolean `true`, expected a string"},
    {"SearchIssuesArgs", R"({})", "ok"},
    {"SearchIssuesArgs", R"({"top": 10, "skip": null})", "ok"},
    {"SearchIssuesArgs", R"({"top": 0})", "ok"},
    {"SearchIssuesArgs", R"({"top": 4294967295})", "ok"},
    {"SearchIssuesArgs", R"({"top": "10"})", R"(invalid type: string "10", expected u32)"},
    {"SearchIssuesArgs", R"({"top": 10.0})", "invalid type: floating point `10.0`, expected u32"},
    {"SearchIssuesArgs", R"({"top": 2.5})", "invalid type: floating point `2.5`, expected u32"},
    {"SearchIssuesArgs", R"({"top": 1e20})", "invalid type: floating point `1e20`, expected u32"},
    // Boost reads a number past the double range as infinity.
    {"SearchIssuesArgs", R"({"top": 1e999})", "invalid type: floating point `inf`, expected u32"},
    {"SearchIssuesArgs", R"({"top": -1})", "invalid value: integer `-1`, expected u32"},
    {"SearchIssuesArgs", R"({"top": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
    {"SearchIssuesArgs", R"({"top": 18446744073709551615})",
     "invalid value: integer `18446744073709551615`, expected u32"},
    // A repeated member keeps the place of its first occurrence and the value of its last.
    {"SearchIssuesArgs", R"({"top": 5, "query": 1, "top": "x"})",
     R"(invalid type: string "x", expected u32)"},
    {"SearchIssuesArgs", R"({"query": ["a"]})", "invalid type: sequence, expected a string"},
    {"SearchIssuesArgs", R"({"query": {}})", "invalid type: map, expected a string"},
    {"SearchIssuesArgs", R"({"query": "q\"\\\n"})", R"(ok)"},
    {"SearchIssuesArgs", R"({"top": "a\"b\\c\nd\u0001"})",
     R"(invalid type: string "a\"b\\c\nd\u{1}", expected u32)"},
    {"TimelineArgs", R"({"minutes_per_day": -5})", "ok"},
    {"TimelineArgs", R"({"minutes_per_day": 0, "issue_ids": []})", "ok"},
    {"TimelineArgs", R"({"minutes_per_day": 9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"TimelineArgs", R"({"minutes_per_day": 1.5})", "invalid type: floating point `1.5`, expected i64"},
    {"TimelineArgs", R"({"issue_ids": "PROJ-1"})", R"(invalid type: string "PROJ-1", expected a sequence)"},
    {"TimelineArgs", R"({"issue_ids": ["PROJ-1", 7]})", "invalid type: integer `7`, expected a string"},
    {"TimelineArgs", R"({"issue_ids": [null]})", "invalid type: null, expected a string"},
    {"AddWorkItemArgs", R"({"issue_id": "P-1", "minutes": 0, "description": ""})", "ok"},
    {"AddWorkItemArgs", R"({"issue_id": "P-1", "description": "d"})", "missing field `minutes`"},
    {"AddWorkItemArgs", R"({"issue_id": "P-1", "minutes": -5, "description": "d"})",
     "invalid value: integer `-5`, expected u32"},
    {"AddWorkItemArgs", R"({"minutes": 30.0})", "invalid type: floating point `30.0`, expected u32"},
    {"AddWorkItemArgs", R"({"minutes": null})", "invalid type: null, expected u32"},
    {"AddWorkItemArgs", R"({"minutes": "30"})", R"(invalid type: string "30", expected u32)"},
    {"ArticleIdArgs", R"({"id": 5})", "invalid type: integer `5`, expected a string"},
    {"ArticleIdArgs", R"({"id": null})", "invalid type: null, expected a string"},
    {"NoArgs", R"({})", "ok"},
    {"NoArgs", R"({"verbose": true, "n": -1.5})", "ok"},
    {"SetSprintArgs", R"({"board_name": "B", "sprint_name": "S"})", "missing field `issue_id`"},
    {"SetSprintArgs", R"({"issue_id": "P-1", "sprint_name": "S"})", "missing field `board_name`"},
    {"SetSprintArgs", R"({"issue_id": "P-1", "board_name": "B"})", "missing field `sprint_name`"},
    {"ActivitiesArgs", R"({"issue_id": "P-1", "limit": null})", "ok"},
    {"GetUserArgs", R"({})", "missing field `login`"},
    {"ListUsersArgs", R"({"top": null})", "ok"},
};

// For the repeated-member row, top keeps its first place with the value "x", so its error is
// reported before the integer query that comes second.
TEST(ArgsDecode, MessagesTable) {
  for (const auto& c : kDecodeCases) {
    EXPECT_EQ(decode_as(c.type, c.args), c.expected) << c.type << " " << c.args;
  }
}

// Member order in the input does not matter for values; "extra" is ignored and the absent skip
// stays empty.
TEST(ArgsDecode, ValuesLandInTheirFields) {
  auto s = decode_args<SearchIssuesArgs>(
      json::parse(R"({"query": "State: Open", "top": 5, "extra": [1, 2]})").as_object());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->query, "State: Open");
  EXPECT_EQ(s->top, 5u);
  EXPECT_FALSE(s->skip);

  // INT64_MIN is accepted, the lower counterpart to the 9223372036854775808 row above that is
  // refused.
  auto t = decode_args<TimelineArgs>(
      json::parse(R"({"issue_ids": [], "minutes_per_day": -9223372036854775808})").as_object());
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->issue_ids);  // an empty list is present, unlike null or absent
  EXPECT_TRUE(t->issue_ids->empty());
  EXPECT_EQ(t->minutes_per_day, INT64_MIN);
  // An explicit null leaves issue_ids empty, the same as leaving it out.
  auto t2 = decode_args<TimelineArgs>(json::parse(R"({"issue_ids": null, "query": "q"})").as_object());
  ASSERT_TRUE(t2);
  EXPECT_FALSE(t2->issue_ids);
  EXPECT_EQ(t2->query, "q");

  // 4294967295, the largest u32, is accepted whole.
  auto w = decode_args<AddWorkItemArgs>(
      json::parse(R"({"description": "d", "minutes": 4294967295, "issue_id": "P-1"})").as_object());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->minutes, 4294967295u);
  EXPECT_EQ(w->issue_id, "P-1");
  EXPECT_EQ(w->description, "d");
}

// Compact serialisation, so expected schema texts carry no whitespace and member order matters.
std::string schema_text(const SharedSchema& s) { return json::serialize(*s); }

// A required string has type "string"; an optional member gets a type list with "null" and
// "default": null, and an unsigned 32-bit one adds "format":"uint32" and "minimum":0.
TEST(ArgsSchema, RequiredAndOptionalFieldShapes) {
  EXPECT_EQ(schema_text(input_schema_for<ActivitiesArgs>()),
            R"({"type":"object","properties":{"issue_id":{"type":"string","description":)"
            R"("Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID."},)"
            R"("limit":{"type":["integer","null"],"format":"uint32","minimum":0,)"
            R"("description":"Maximum number of activity entries to return.","default":null}},)"
            R"("required":["issue_id"],"title":"ActivitiesArgs",)"
            R"("$schema":"https://json-schema.org/draft/2020-12/schema"})");
  // A type without fields has neither properties nor required.
  EXPECT_EQ(schema_text(input_schema_for<NoArgs>()),
            R"({"type":"object","title":"NoArgs","$schema":"https://json-schema.org/draft/2020-12/schema"})");
}

TEST(ArgsSchema, OtherKindsAndRequiredLists) {
  const auto timeline = input_schema_for<TimelineArgs>();
  // Every member of TimelineArgs is optional, so the schema has no required key at all.
  EXPECT_FALSE(timeline->contains("required"));
  EXPECT_EQ(json::serialize(timeline->at("properties").at("issue_ids")),
            R"({"type":["array","null"],"items":{"type":"string"},"description":)"
            R"("Explicit set of issue IDs to chart, in the order they should appear.\n)"
            R"(Provide exactly one of `query` or `issue_ids`.","default":null})");
  // Only the first 50 characters are compared, covering type and format but not the description.
  EXPECT_EQ(json::serialize(timeline->at("properties").at("minutes_per_day")).substr(0, 50),
            R"({"type":["integer","null"],"format":"int64","descr)");

  const auto work = input_schema_for<AddWorkItemArgs>();
  // The required list follows the order in which the members are listed.
  EXPECT_EQ(json::serialize(work->at("required")), R"(["issue_id","minutes","description"])");
  EXPECT_EQ(json::serialize(work->at("properties").at("minutes")),
            R"({"type":"integer","format":"uint32","minimum":0,)"
            R"("description":"Duration of the work in minutes (must be positive)."})");
  EXPECT_EQ(json::serialize(input_schema_for<LinkArgs>()->at("required")),
            R"(["issue_id","link_type","target_issue_id"])");

  const auto search = input_schema_for<SearchIssuesArgs>();
  EXPECT_FALSE(search->contains("required"));
  std::vector<std::string> names;
  for (const auto& p : search->at("properties").as_object()) names.emplace_back(p.key());
  // Properties come out in the order query, top, skip.
  EXPECT_EQ(names, (std::vector<std::string>{"query", "top", "skip"}));
}

// input_schema_for hands out one cached schema: a repeat call and a call from another thread both
// return the same object pointer. Joining before the comparison orders the other thread's write to
// other.
TEST(ArgsSchema, GeneratedOnceAndSharedAcrossThreads) {
  const auto a = input_schema_for<ProjectRefArgs>();
  EXPECT_EQ(a.get(), input_schema_for<ProjectRefArgs>().get());
  const boost::json::object* other = nullptr;
  std::thread([&] { other = input_schema_for<ProjectRefArgs>().get(); }).join();
  EXPECT_EQ(a.get(), other);
}

}  // namespace
