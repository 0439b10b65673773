/*
 * Carries out the link tools by passing their arguments to the tracker operations on the context's
 * client. Creating and removing a link both answer with the same acknowledgement, built from the
 * caller's arguments once the operation succeeds. The two listing tools return the tracker's value
 * as pretty JSON, or its error.
 */
#include "tools/issue_links.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <utility>

#include "sablewick/api.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

namespace {

// The caller's own words come back, not the entry or verb they resolved to.
boost::json::object link_acknowledgement(const LinkArgs& args) {
  boost::json::object ack;
  ack["ok"] = true;
  ack["issue_id"] = args.issue_id;
  ack["link_type"] = args.link_type;
  ack["target_issue_id"] = args.target_issue_id;
  return ack;
}

}  // namespace

awaitable<ToolOutcome> link_issues(ToolContext ctx, LinkArgs args) {
  // The arguments are passed without being moved because link_acknowledgement reads them after the
  // call.
  auto done = co_await api::add_issue_link(*ctx.client, args.issue_id, args.link_type, args.target_issue_id);
  co_return acknowledge(std::move(done), link_acknowledgement(args));
}

awaitable<ToolOutcome> unlink_issues(ToolContext ctx, LinkArgs args) {
  auto done =
      co_await api::remove_issue_link(*ctx.client, args.issue_id, args.link_type, args.target_issue_id);
  co_return acknowledge(std::move(done), link_acknowledgement(args));
}

awaitable<ToolOutcome> list_link_types(ToolContext ctx) {
  auto types = co_await api::fetch_link_types(*ctx.client);
  co_return answer(std::move(types));
}

awaitable<ToolOutcome> list_issue_links(ToolContext ctx, IssueIdArgs args) {
  auto links = co_await api::summarize_issue_links(*ctx.client, std::move(args.issue_id));
  co_return answer(std::move(links));
}

}  // namespace vantorel::tools
