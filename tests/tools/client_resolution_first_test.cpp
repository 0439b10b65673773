// Every tool body resolves the caller's client before it looks at its arguments: a call without
// an authenticated caller is refused as such, whatever else is wrong with it.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "server/mcp_server.hpp"
#include "tools/agile.hpp"
#include "tools/attachments.hpp"
#include "tools/comments.hpp"
#include "tools/issue_links.hpp"
#include "tools/issue_reading.hpp"
#include "tools/issues.hpp"
#include "tools/schedule.hpp"
#include "tools/timeline.hpp"
#include "tools/work_items.hpp"

namespace {

namespace asio = boost::asio;
using namespace vantorel;
using server::McpError;
using server::ToolOutcome;

// The http transport's state for a request that carries no principal.
class NoPrincipal final : public server::MultiUserState {
 public:
  // Always refuses, so any tool that asks for a client gets exactly this error, which the test
  // then expects unchanged.
  asio::awaitable<sablewick::Expected<server::TrackerClientHandle, McpError>> client_for(
      const server::RequestContext&) const override {
    co_return sablewick::unexpected(McpError::invalid_request("no authenticated principal on the request"));
  }
};

using Body = std::function<asio::awaitable<ToolOutcome>(const server::McpServer&)>;

// Runs one tool body to completion on a private io_context, with a server that has no tools and
// the refusing state. An exception from the body is rethrown by the completion handler and leaves
// io.run(), which fails the test.
ToolOutcome run(const Body& body) {
  const server::McpServer mcp(server::MultiUser{std::make_shared<NoPrincipal>()}, server::ToolRouter{});
  asio::io_context io;
  std::optional<ToolOutcome> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await body(mcp)); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  // out is set when the coroutine finishes, and io.run() returns only after that unless it threw.
  return std::move(*out);
}

TEST(ClientResolutionFirst, ArgumentChecksNeverComeBeforeIt) {
  // Each body would fail its own argument check (no values, both selections, both sources, blank
  // texts, zero minutes) or needs no bad arguments at all; every one must still get the principal
  // error.
  const std::pair<const char*, Body> cases[] = {
      {"set_issue_schedule without values",
       [](const server::McpServer& s) {
         server::SetScheduleArgs args;
         args.issue_id = "P-1";
         // {} is the request context; NoPrincipal ignores it.
         return tools::set_issue_schedule(s, {}, std::move(args));
       }},
      {"get_issue_timeline with both selections",
       [](const server::McpServer& s) {
         server::TimelineArgs args;
         args.query = "x";
         args.issue_ids.emplace();
         return tools::get_issue_timeline(s, {}, std::move(args));
       }},
      {"add_issue_attachment with both sources",
       [](const server::McpServer& s) {
         server::AddAttachmentArgs args;
         args.issue_id = "P-1";
         args.file_path = "/nonexistent";
         args.content = "!";
         return tools::add_issue_attachment(s, {}, std::move(args));
       }},
      {"create_issue with blank texts",
       [](const server::McpServer& s) {
         server::CreateIssueArgs args;
         args.summary = " ";
         return tools::create_issue(s, {}, std::move(args));
       }},
      {"set_issue_sprint with blank names",
       [](const server::McpServer& s) {
         return tools::set_issue_sprint(s, {}, server::SetSprintArgs{"P-1", " ", ""});
       }},
      {"add_work_item with zero minutes",
       [](const server::McpServer& s) {
         return tools::add_work_item(s, {}, server::AddWorkItemArgs{"P-1", 0, ""});
       }},
      {"list_comments", [](const server::McpServer& s) { return tools::list_comments(s, {}, {"P-1"}); }},
      {"get_issue", [](const server::McpServer& s) { return tools::get_issue(s, {}, {"P-1"}); }},
      {"get_issue_activities",
       [](const server::McpServer& s) {
         return tools::get_issue_activities(s, {}, {"P-1", 0});
       }},
      {"list_link_types", [](const server::McpServer& s) { return tools::list_link_types(s, {}); }},
      {"unlink_issues",
       [](const server::McpServer& s) {
         return tools::unlink_issues(s, {}, {"P-1", "x", "P-2"});
       }},
  };
  for (const auto& [what, body] : cases) {
    const ToolOutcome out = run(body);
    ASSERT_FALSE(out) << what;
    // The exact message shows client resolution ran first: an argument check would have produced
    // its own message.
    EXPECT_EQ(out.error(), McpError::invalid_request("no authenticated principal on the request")) << what;
  }
}

}  // namespace
