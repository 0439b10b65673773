// The argument types that tools of several areas take, and the field texts they share (see
// tool_args.hpp for how an argument type is declared).
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "sablewick/json_record.hpp"

namespace vantorel::tools {

inline constexpr std::string_view kIssueIdText =
    "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.";

// The tools without arguments: any object decodes, whatever its members.
struct NoArgs {};
constexpr auto json_record(std::type_identity<NoArgs>) {
  return sablewick::json::record<NoArgs>("NoArgs");
}

struct IssueIdArgs {
  std::string issue_id;
};
constexpr auto json_record(std::type_identity<IssueIdArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = IssueIdArgs;
  return sablewick::json::record<T>("IssueIdArgs",
                                    field("issue_id", &T::issue_id, required_string, kIssueIdText));
}

}  // namespace vantorel::tools
