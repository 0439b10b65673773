// Call adapters, in process: what reaches a tool body, in which order the adapter decodes,
// resolves the client and runs the body, and what a body's outcome becomes.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <memory>
#include <optional>
#include <string>

#include "sablewick/client.hpp"
#include "server/call_adapter.hpp"
#include "server/mcp_server.hpp"
#include "tools/issue_reading.hpp"
#include "tools/issues.hpp"

namespace {

using namespace vantorel::server;
using vantorel::tools::ToolContext;
using vantorel::tools::ToolError;
using vantorel::tools::ToolOutcome;
namespace tools = vantorel::tools;
namespace asio = boost::asio;
namespace json = boost::json;

int g_body_runs = 0;
std::optional<ToolContext> g_context;  // what the last body was handed

asio::awaitable<ToolOutcome> echo_search(ToolContext ctx, tools::SearchIssuesArgs a) {
  ++g_body_runs;
  g_context = std::move(ctx);
  co_return a.query.value_or("-") + "/" + (a.top ? std::to_string(*a.top) : "-") + "/" +
      (a.skip ? std::to_string(*a.skip) : "-");
}

asio::awaitable<ToolOutcome> failing_body(ToolContext, tools::GetIssueArgs) {
  ++g_body_runs;
  co_return sablewick::unexpected(ToolError::internal("boom"));
}

asio::awaitable<ToolOutcome> no_args_body(ToolContext ctx) {
  ++g_body_runs;
  g_context = std::move(ctx);
  co_return std::string("ran");
}

TrackerClientHandle a_client() {
  static const TrackerClientHandle client = make_tracker_client("http://127.0.0.1:9", "tok");
  return client;
}

// The http transport's state: a client of its own for every caller, or a refusal.
class Callers final : public MultiUserState {
 public:
  explicit Callers(std::optional<McpError> refusal = std::nullopt) : refusal_(std::move(refusal)) {}
  asio::awaitable<sablewick::Expected<TrackerClientHandle, McpError>> client_for(
      const RequestContext&) const override {
    ++asked;
    if (refusal_) co_return sablewick::unexpected(*refusal_);
    co_return make_tracker_client("http://127.0.0.1:9", "user-token");
  }
  mutable int asked = 0;

 private:
  std::optional<McpError> refusal_;
};

// Runs one adapter to completion the way the dispatch does: build the context, await.
CallOutcome run(CallAdapter adapter, std::optional<std::string> arguments, const McpServer& server) {
  std::optional<json::object> args;
  if (arguments) args = json::parse(*arguments).as_object();
  asio::io_context io;
  std::optional<CallOutcome> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // A named value, not a temporary of the co_await (GCC 12, see docs/architecture.md).
        CallContext call{RequestContext{}, server, "t", std::move(args)};
        out.emplace(co_await adapter(std::move(call)));
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return std::move(*out);
}

CallOutcome run(CallAdapter adapter, std::optional<std::string> arguments) {
  static const McpServer server(SingleUser{a_client()}, ToolRouter{});
  return run(adapter, std::move(arguments), server);
}

TEST(CallAdapter, DecodedArgumentsReachTheBody) {
  g_body_runs = 0;
  auto r = run(&call_adapter<tools::SearchIssuesArgs, echo_search>,
               R"({"query": "State: Open", "top": 5, "extra": [1, 2]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "State: Open/5/-");
  auto none = run(&call_adapter<tools::SearchIssuesArgs, echo_search>, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "-/-/-");
  auto no_args = run(&call_adapter<tools::NoArgs, no_args_body>, R"({"verbose": true})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(*no_args, "ran");
  EXPECT_EQ(g_body_runs, 3);
}

TEST(CallAdapter, DecodingFailureNeverStartsTheBody) {
  g_body_runs = 0;
  auto r = run(&call_adapter<tools::GetIssueArgs, failing_body>, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            McpError::invalid_params("failed to deserialize parameters: missing field `issue_id`"));
  EXPECT_EQ(g_body_runs, 0);
}

TEST(CallAdapter, BodyErrorPassesThroughUnchanged) {
  auto r = run(&call_adapter<tools::GetIssueArgs, failing_body>, R"({"issue_id": "P-1"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (McpError{-32603, "boom"}));
}

// The stdio transport's one local user may read local files; the http transport's callers get
// their own client and may not.
TEST(CallAdapter, BodyGetsTheCallersClientAndRights) {
  g_context.reset();
  ASSERT_TRUE(run(&call_adapter<tools::NoArgs, no_args_body>, "{}"));
  ASSERT_TRUE(g_context);
  EXPECT_EQ(g_context->client, a_client());
  EXPECT_TRUE(g_context->rights.read_local_files);

  auto callers = std::make_shared<Callers>();
  const McpServer http(MultiUser{callers}, ToolRouter{});
  g_context.reset();
  ASSERT_TRUE(run(&call_adapter<tools::SearchIssuesArgs, echo_search>, "{}", http));
  ASSERT_TRUE(g_context);
  ASSERT_NE(g_context->client, nullptr);
  EXPECT_NE(g_context->client, a_client());
  EXPECT_FALSE(g_context->rights.read_local_files);
  EXPECT_EQ(callers->asked, 1);
}

// Decoding comes first, then the client resolution, then the body: a call that does not decode
// never reaches the resolution, and a refused resolution never reaches the body.
TEST(CallAdapter, DecodesThenResolvesThenRuns) {
  const McpError refused = McpError::invalid_request("no authenticated principal on the request");
  auto callers = std::make_shared<Callers>(refused);
  const McpServer http(MultiUser{callers}, ToolRouter{});
  g_body_runs = 0;

  auto undecodable = run(&call_adapter<tools::GetIssueArgs, failing_body>, R"({"issue_id": 42})", http);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().code, McpError::kInvalidParams);
  EXPECT_EQ(callers->asked, 0);

  auto unresolved = run(&call_adapter<tools::GetIssueArgs, failing_body>, R"({"issue_id": "P-1"})", http);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), refused);
  EXPECT_EQ(callers->asked, 1);
  EXPECT_EQ(g_body_runs, 0);
}

}  // namespace
