// The first entry of the allowlist, made at start-up: a new database has none, and only a
// signed-in administrator can add one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "db/sqlite.hpp"
#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"

namespace vantorel::web {

// When the allowlist is empty and `admin_login` is set, that login becomes its first entry
// (added by "VTR_ADMIN_HUB_LOGIN"; logged at INFO). Called once at start-up, before serving. An
// allowlist with any entry is left as it is.
boost::asio::awaitable<sablewick::Expected<void, sablewick::Error>> add_first_allowlist_entry(
    db::Pool& pool, std::optional<std::string> admin_login);

}  // namespace vantorel::web
