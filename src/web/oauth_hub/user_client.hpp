// The per-call tracker client of the http transport (AppState::client_for): every tool call runs
// with the Hub token of the user whose access token authenticated the HTTP request that carried
// it, read from the store for that call (nothing is cached between calls), and renewed through
// Hub when it is due.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"
#include "web/mod/app_state.hpp"

namespace vantorel::web {

// The refresh that one user's calls share (`hub_refreshes`) once they have found the stored Hub
// token due: reads the row again, and gives its access token when it is no longer due (another
// refresh has stored its answer meanwhile); else renews it through Hub (refresh_hub_token).
boost::asio::awaitable<sablewick::Expected<std::string, sablewick::Error>> refresh_unless_renewed(
    const AppState& state, std::int64_t user_id);

}  // namespace vantorel::web
