// What a tool body's value or failure becomes: the pretty JSON text, or the tool error.
#include "tools/tool_outcome.hpp"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vantorel::tools;
namespace json = boost::json;

// Objects keep insertion order with two-space indents; empty containers print inline as [] and {}.
TEST(ToolOutcome, PrettyJsonText) {
  json::object ack;
  ack["ok"] = true;
  ack["deleted_issue_id"] = "P-1";
  EXPECT_EQ(*to_pretty_json(json::value(ack)), "{\n  \"ok\": true,\n  \"deleted_issue_id\": \"P-1\"\n}");
  EXPECT_EQ(*to_pretty_json(std::vector<json::value>{}), "[]");
  EXPECT_EQ(*to_pretty_json(json::value(json::object{{"a", json::object{}}})), "{\n  \"a\": {}\n}");
  EXPECT_EQ(*to_pretty_json(json::value("l\"\n\xc3\xa9\x1f")), "\"l\\\"\\n\xc3\xa9\\u001f\"");
}

TEST(ToolOutcome, IoErrorBecomesInternalError) {
  // An OS error becomes -32603 with the system's text and its number appended.
  const ToolError e = io_error_to_tool_error(std::error_code(5, std::system_category()));
  EXPECT_EQ(e.code, -32603);
  EXPECT_EQ(e.message, std::string(std::strerror(5)) + " (os error 5)");
}

}  // namespace
