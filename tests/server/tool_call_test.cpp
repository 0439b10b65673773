// Call adapters and result helpers, in process: what reaches a tool body and what a body's
// outcome becomes.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <cstring>
#include <optional>
#include <string>

#include "server/call_adapter.hpp"
#include "server/mcp_server.hpp"
#include "server/results.hpp"

namespace {

using namespace vantorel::server;
namespace asio = boost::asio;
namespace json = boost::json;

int g_body_runs = 0;

asio::awaitable<ToolOutcome> echo_search(const McpServer&, RequestContext, SearchIssuesArgs a) {
  ++g_body_runs;
  co_return a.query.value_or("-") + "/" + (a.top ? std::to_string(*a.top) : "-") + "/" +
      (a.skip ? std::to_string(*a.skip) : "-");
}

asio::awaitable<ToolOutcome> failing_body(const McpServer&, RequestContext, GetIssueArgs) {
  ++g_body_runs;
  co_return sablewick::unexpected(McpError::internal("boom"));
}

asio::awaitable<ToolOutcome> no_args_body(const McpServer&, RequestContext) {
  ++g_body_runs;
  co_return std::string("ran");
}

// Runs one adapter to completion the way the dispatch does: build the context, await.
ToolOutcome run(CallAdapter adapter, std::optional<std::string> arguments) {
  static const McpServer server(SingleUser{}, ToolRouter{});
  std::optional<json::object> args;
  if (arguments) args = json::parse(*arguments).as_object();
  asio::io_context io;
  std::optional<ToolOutcome> out;
  // co_spawn needs a default-constructible result, so the outcome is kept by a wrapper.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // A named value: GCC 12 destroys brace-initialised temporaries of a co_await twice.
        CallContext call{RequestContext{}, server, "t", std::move(args)};
        out.emplace(co_await adapter(std::move(call)));
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return std::move(*out);
}

TEST(CallAdapter, DecodedArgumentsReachTheBody) {
  g_body_runs = 0;
  auto r = run(&call_adapter<SearchIssuesArgs, echo_search>,
               R"({"query": "State: Open", "top": 5, "extra": [1, 2]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "State: Open/5/-");
  auto none = run(&call_adapter<SearchIssuesArgs, echo_search>, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "-/-/-");
  auto no_args = run(&call_adapter<NoArgs, no_args_body>, R"({"verbose": true})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(*no_args, "ran");
  EXPECT_EQ(g_body_runs, 3);
}

TEST(CallAdapter, DecodingFailureNeverStartsTheBody) {
  g_body_runs = 0;
  auto r = run(&call_adapter<GetIssueArgs, failing_body>, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), McpError::invalid_params("failed to deserialize parameters: missing field `issue_id`"));
  EXPECT_EQ(g_body_runs, 0);
}

TEST(CallAdapter, BodyErrorPassesThroughUnchanged) {
  auto r = run(&call_adapter<GetIssueArgs, failing_body>, R"({"issue_id": "P-1"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (McpError{-32603, "boom"}));
}

TEST(Results, PrettyJsonText) {
  json::object ack;
  ack["ok"] = true;
  ack["deleted_issue_id"] = "P-1";
  EXPECT_EQ(*to_pretty_json(json::value(ack)), "{\n  \"ok\": true,\n  \"deleted_issue_id\": \"P-1\"\n}");
  EXPECT_EQ(*to_pretty_json(std::vector<json::value>{}), "[]");
  EXPECT_EQ(*to_pretty_json(json::value(json::object{{"a", json::object{}}})), "{\n  \"a\": {}\n}");
  EXPECT_EQ(*to_pretty_json(json::value("l\"\n\xc3\xa9\x1f")), "\"l\\\"\\n\xc3\xa9\\u001f\"");
}

TEST(Results, IoErrorBecomesInternalError) {
  const McpError e = io_error_to_tool_error(std::error_code(5, std::system_category()));
  EXPECT_EQ(e.code, -32603);
  EXPECT_EQ(e.message, std::string(std::strerror(5)) + " (os error 5)");
}

}  // namespace
