// Every tool resolves the caller's client before its body looks at the arguments: a call
// without an authenticated caller is refused as such, whatever else is wrong with it. Checked
// for every route of the program, with arguments that decode but that most bodies would refuse.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>
#include <memory>
#include <optional>
#include <string>

#include "server/mcp_server.hpp"
#include "server/tool_routes.hpp"

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace vantorel;
using server::McpError;

const McpError kNoPrincipal = McpError::invalid_request("no authenticated principal on the request");

// The http transport's state for a request that carries no principal.
class NoPrincipal final : public server::MultiUserState {
 public:
  asio::awaitable<sablewick::Expected<server::TrackerClientHandle, McpError>> client_for(
      const server::RequestContext&) const override {
    ++asked;
    co_return sablewick::unexpected(kNoPrincipal);
  }
  mutable int asked = 0;
};

// Arguments that decode into the route's type, each as weak as its kind allows: every required
// text blank, every required number zero (bodies refuse a zero duration, a blank summary...).
json::object weakest_arguments(const json::object& schema) {
  json::object args;
  const json::value* required = schema.if_contains("required");
  if (required == nullptr) return args;
  for (const json::value& name : required->as_array()) {
    const json::value& type = schema.at("properties").at(name.as_string()).at("type");
    if (type == "string")
      args[name.as_string()] = " ";
    else
      args[name.as_string()] = 0;
  }
  return args;
}

TEST(ClientResolutionFirst, EveryRouteResolvesBeforeItsBodyChecksAnything) {
  auto state = std::make_shared<NoPrincipal>();
  const server::McpServer mcp(server::MultiUser{state}, server::tool_router());
  ASSERT_EQ(mcp.router().routes().size(), 38u);
  for (const server::ToolRoute& route : mcp.router().routes()) {
    const json::object args = weakest_arguments(*route.record.input_schema);
    asio::io_context io;
    std::optional<server::CallOutcome> out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          server::CallContext call{server::RequestContext{}, mcp, std::string(route.record.name), args};
          out.emplace(co_await route.call(std::move(call)));
        },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    io.run();
    ASSERT_TRUE(out) << route.record.name;
    ASSERT_FALSE(*out) << route.record.name;
    EXPECT_EQ(out->error(), kNoPrincipal) << route.record.name << " " << json::serialize(args);
  }
  EXPECT_EQ(state->asked, 38);
}

}  // namespace
