// User tools: list and look up tracker users, and the caller's own account.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "sablewick/json_record.hpp"
#include "tools/common_args.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_outcome.hpp"

namespace vantorel::tools {

// Arguments of list_users; both fields may be absent, and an absent one is passed on to
// fetch_users as an empty optional.
struct ListUsersArgs {
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
};
// Describes ListUsersArgs as a JSON record. The std::type_identity tag picks this overload per
// type without needing an instance, and each field binds a JSON key to a member pointer with its
// kind and help text.
constexpr auto json_record(std::type_identity<ListUsersArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ListUsersArgs;
  return sablewick::json::record<T>(
      "ListUsersArgs",
      field("query", &T::query, optional_string,
            "Query string to filter users (matches login, full name, or email)."),
      field("top", &T::top, optional_u32, "Maximum number of users to return (default 100)."));
}

// Arguments of get_user; the login is required and is moved into fetch_user.
struct GetUserArgs {
  std::string login;
};
constexpr auto json_record(std::type_identity<GetUserArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = GetUserArgs;
  return sablewick::json::record<T>("GetUserArgs",
                                    field("login", &T::login, required_string, "User login to look up."));
}

boost::asio::awaitable<ToolOutcome> list_users(ToolContext ctx, ListUsersArgs args);
boost::asio::awaitable<ToolOutcome> get_current_user(ToolContext ctx);
boost::asio::awaitable<ToolOutcome> get_user(ToolContext ctx, GetUserArgs args);

}  // namespace vantorel::tools
