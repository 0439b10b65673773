// Who Hub says a signed-in user is: Hub's users/me, asked with the user's access token.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"
#include "web/mod/app_state.hpp"

namespace vantorel::web {

// Who Hub says the signed-in user is. `login` is Hub's login, else the e-mail, else the Hub id:
// the text the allowlist and the administrator mark are checked against.
struct HubIdentity {
  std::string id;
  std::string login;
  std::optional<std::string> email;
  std::optional<std::string> name;

  bool operator==(const HubIdentity&) const = default;
};

// GET of Hub's "api/rest/users/me" (fields id, login, name, email) with the user's access token,
// through the Hub HTTP client. Fails with "requesting Hub identity" (no answer; the client's
// error as cause), "Hub identity request failed (<status> <reason>): <body>" (a status outside
// 2xx), or "parsing Hub identity JSON" (the reader's message as cause).
boost::asio::awaitable<sablewick::Expected<HubIdentity, sablewick::Error>> fetch_hub_identity(
    const HubConfig& config, std::string access_token);

}  // namespace vantorel::web
