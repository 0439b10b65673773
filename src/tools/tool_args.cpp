/*
 * Builds the JSON Schema pieces that generate_schema assembles: one property object per argument
 * field, chosen by its ArgKind, and the root object that wraps them.
 */
#include "tools/tool_args.hpp"

namespace vantorel::tools::detail {

namespace json = boost::json;

// Optional kinds list "null" beside their base type, which matches decoding treating null as
// absent. For example, OptU32 with description d gives
// {"type":["integer","null"],"format":"uint32","minimum":0,"description":d,"default":null}.
json::object field_schema(ArgKind kind, bool required, std::string_view description) {
  json::object s;
  const auto nullable = [](std::string_view base) { return json::array{json::string(base), "null"}; };
  switch (kind) {
    case ArgKind::String: s["type"] = "string"; break;
    case ArgKind::OptString: s["type"] = nullable("string"); break;
    case ArgKind::U32:
      s["type"] = "integer";
      s["format"] = "uint32";
      s["minimum"] = 0;
      break;
    case ArgKind::OptU32:
      s["type"] = nullable("integer");
      s["format"] = "uint32";
      s["minimum"] = 0;
      break;
    case ArgKind::OptI64:
      s["type"] = nullable("integer");
      s["format"] = "int64";
      break;
    case ArgKind::OptStrings:
      s["type"] = nullable("array");
      s["items"] = json::object{{"type", "string"}};
      break;
  }
  s["description"] = description;
  if (!required) s["default"] = nullptr;
  return s;
}

json::object root_schema(std::string_view title, json::object properties, json::array required) {
  json::object root;
  root["type"] = "object";
  if (!properties.empty()) root["properties"] = std::move(properties);
  if (!required.empty()) root["required"] = std::move(required);
  root["title"] = title;
  root["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  return root;
}

}  // namespace vantorel::tools::detail
