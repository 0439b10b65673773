// The tools on the links between issues: create and remove a link by its verb or type name,
// list the tracker's link types, and list one issue's links as summaries.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <type_traits>

#include "sablewick/json_record.hpp"
#include "tools/common_args.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_outcome.hpp"

namespace vantorel::tools {

struct LinkArgs {
  std::string issue_id;
  std::string link_type;
  std::string target_issue_id;
};
constexpr auto json_record(std::type_identity<LinkArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = LinkArgs;
  return sablewick::json::record<T>(
      "LinkArgs",
      field("issue_id", &T::issue_id, required_string,
            "Source issue ID, either the readable ID (e.g. `PROJ-123`) or the\n"
            "database ID."),
      field("link_type", &T::link_type, required_string,
            "Link type, identified by its inward/outward command verb (e.g.\n"
            "`depends on`, `parent for`, `relates to`) or the link-type display name.\n"
            "Use `list_link_types` to discover the available verbs."),
      field("target_issue_id", &T::target_issue_id, required_string, "Target issue ID the link points to."));
}

boost::asio::awaitable<ToolOutcome> link_issues(ToolContext ctx, LinkArgs args);
boost::asio::awaitable<ToolOutcome> unlink_issues(ToolContext ctx, LinkArgs args);
boost::asio::awaitable<ToolOutcome> list_link_types(ToolContext ctx);
boost::asio::awaitable<ToolOutcome> list_issue_links(ToolContext ctx, IssueIdArgs args);

}  // namespace vantorel::tools
