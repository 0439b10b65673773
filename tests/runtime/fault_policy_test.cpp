// The fault policy: an exception escaping one request ends the process over stdio, and only
// that request over http, where it is logged and handed back to the transport.
#include "runtime/fault_policy.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sablewick/log.hpp"
#include "server/mcp_server.hpp"
#include "server/session.hpp"
#include "support/captured_stderr.hpp"

namespace {

namespace asio = boost::asio;
using namespace vantorel::server;
using namespace vantorel::runtime;
using vtr::test::CapturedStderr;

// The logger of this process, installed once (a second install aborts).
void install_logger() {
  // A function-local static is initialised once per process, so every test may call this while the
  // install itself happens only on the first call; the lambda's return value exists only to carry
  // that one-time call.
  static const bool installed = [] {
    sablewick::log::install(*sablewick::log::Filter::parse("vantorel=info"), false);
    return true;
  }();
  (void)installed;
}

// The unreachable co_return makes this a coroutine, so the throw happens inside the running
// request task rather than at the moment the router calls the function.
asio::awaitable<CallOutcome> throwing_tool(CallContext) {
  throw std::runtime_error("boom");
  co_return std::string();
}

asio::awaitable<CallOutcome> answering_tool(CallContext) {
  co_return std::string("fine");
}

// A fresh server with both tools is built for each session, so no router state carries over from
// one test to the next.
std::shared_ptr<const McpServer> server_with_tools() {
  ToolRouter router;
  router.add({"throws", "Throws.", nullptr}, &throwing_tool);
  router.add({"answers", "Answers.", nullptr}, &answering_tool);
  return std::make_shared<const McpServer>(SingleUser{}, std::move(router));
}

// For example, call(2, "answers") decodes
// {"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"answers"}}; std::get throws if
// decoding yields any alternative other than a request.
jsonrpc::Request call(int id, const std::string& tool) {
  auto message = jsonrpc::decode(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                 R"(,"method":"tools/call","params":{"name":")" + tool + R"("}})");
  return std::get<jsonrpc::Request>(std::move(message));
}

// `sent` gathers every message the session hands to its send callback, and `failed` counts calls
// of its failure callback.
struct Outcome {
  std::vector<std::string> sent;
  int failed = 0;
};

// Spawns the calls on one session of `scope` and runs them to their end.
Outcome serve(FaultScope scope, const std::vector<jsonrpc::Request>& requests) {
  // io.run() returns only once every spawned request has ended, so the callbacks that capture
  // `out` by reference never outlive this frame.
  asio::io_context io;
  auto session = std::make_shared<Session>(server_with_tools(), scope);
  Outcome out;
  for (const jsonrpc::Request& r : requests)
    session->spawn(
        io.get_executor(), r, session->context_for(r),
        [&](std::string m) { out.sent.push_back(std::move(m)); }, [&] { ++out.failed; });
  io.run();
  return out;
}

// EXPECT_DEATH runs serve in a child process and passes only if that child dies with stderr
// matching the text.
TEST(FaultPolicy, OverStdioAFaultingRequestEndsTheProcess) {
  EXPECT_DEATH(serve(FaultScope::kProcess, {call(1, "throws")}), "request task failed: boom");
}

TEST(FaultPolicy, OverHttpOnlyTheFaultingRequestEnds) {
  install_logger();
  CapturedStderr captured;
  // The throwing request is queued first; under kRequest the answering one must still run to its
  // end after it.
  const Outcome out = serve(FaultScope::kRequest, {call(1, "throws"), call(2, "answers")});
  const std::string log = captured.text();
  EXPECT_EQ(out.failed, 1);
  ASSERT_EQ(out.sent.size(), 1u);  // the other request of the session is answered
  // The single sent message carries id 2, so the faulting request produced a failure callback and
  // no reply.
  EXPECT_NE(out.sent[0].find(R"("id":2)"), std::string::npos) << out.sent[0];
  EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("vantorel::fault"), std::string::npos) << log;
  EXPECT_NE(log.find("request task failed: boom"), std::string::npos) << log;
}

// Runs one awaitable to completion: the value is kept only when no exception escaped, and
// `escaped` is overwritten on every call.
template <class T>
std::optional<T> run(asio::awaitable<T> op, std::exception_ptr& escaped) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T value) {
    escaped = e;
    if (!e) out.emplace(std::move(value));
  });
  io.run();
  return out;
}

asio::awaitable<int> handled() {
  co_return 7;
}
asio::awaitable<int> faulting() {
  throw std::logic_error("broken handler");
  co_return 0;
}
// Throwing operation_aborted is how a cancelled asio operation surfaces, which the hook must let
// through.
asio::awaitable<int> cancelled() {
  throw boost::system::system_error(asio::error::operation_aborted);
  co_return 0;
}

TEST(FaultPolicy, HttpHookContainsAFaultButNotACancellation) {
  install_logger();
  std::exception_ptr escaped;

  // The outer optional shows the task completed; the inner result is true and holds 7.
  auto ok = run(contain_request_fault(handled()), escaped);
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ(**ok, 7);

  CapturedStderr captured;
  // A plain fault is swallowed: nothing escapes, and the task completes with a failed result whose
  // text prefixes the message with "http request failed: ", the same text that is logged.
  auto fault = run(contain_request_fault(faulting()), escaped);
  const std::string log = captured.text();
  EXPECT_FALSE(escaped);
  ASSERT_TRUE(fault && !*fault);
  EXPECT_EQ(fault->error().text, "http request failed: broken handler");
  EXPECT_NE(log.find("http request failed: broken handler"), std::string::npos) << log;

  // The cancellation escapes the hook, so the handler gets an exception, `gone` stays empty and
  // `escaped` holds it.
  auto gone = run(contain_request_fault(cancelled()), escaped);
  EXPECT_FALSE(gone);
  EXPECT_TRUE(is_cancellation(escaped));
}

}  // namespace
