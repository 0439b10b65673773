#include "web/oauth_hub/user_client.hpp"

#include "crypto/crypto.hpp"
#include "db/store.hpp"
#include "sablewick/text.hpp"
#include "web/auth_mw/bearer_guard.hpp"
#include "web/http/http_handler.hpp"
#include "web/mod/app_state.hpp"
#include "web/oauth_hub/hub_oauth_client.hpp"

namespace vantorel::web {

namespace asio = boost::asio;
using sablewick::Error;
using sablewick::Expected;
using sablewick::unexpected;
using server::McpError;

namespace {

// A stored Hub token is renewed when it expires within this many seconds.
constexpr std::int64_t kRefreshMargin = 30;

// Whether the row's access token is to be refreshed before use, the clock read after the row.
bool refresh_due(const db::HubTokenRow& row) {
  return row.expires_at && db::now_unix() + kRefreshMargin >= *row.expires_at;
}

Expected<std::string, Error> stored_access_token(const AppState& state, const db::HubTokenRow& row) {
  auto token = crypto::open_secret(state.master_key, row.access_token_enc);
  if (!token) return unexpected(std::move(token).error());
  if (!sablewick::text::is_valid_utf8(*token))
    return unexpected(Error("stored Hub access token is not valid UTF-8"));
  return std::move(*token);
}

// The Hub access token of the user's call: the stored one, or a refreshed one when the stored
// row names an expiry that is due.
asio::awaitable<Expected<std::string, Error>> hub_access_token(const AppState& state, std::int64_t user_id) {
  auto row = co_await db::get_hub_token(*state.pool, user_id);
  if (!row) co_return unexpected(std::move(row).error());
  if (!*row) co_return unexpected(Error("no Hub token stored for user"));
  if (!refresh_due(**row)) co_return stored_access_token(state, **row);
  // The refresh may outlive this call (when it is cancelled), so it holds the state itself. A
  // named value, not a temporary of the co_await (GCC 12, see docs/architecture.md).
  HubRefreshFlights::Refresh refresh = [state = state.shared_from_this(), user_id] {
    return refresh_unless_renewed(*state, user_id);
  };
  co_return co_await state.hub_refreshes->share(user_id, std::move(refresh));
}

}  // namespace

// A call may find the token due just before another call's refresh stores its answer and ends; it
// then starts a refresh of its own, which reads the row again and uses what that refresh stored
// rather than spending the refresh token a second time.
asio::awaitable<Expected<std::string, Error>> refresh_unless_renewed(const AppState& state,
                                                                     std::int64_t user_id) {
  auto row = co_await db::get_hub_token(*state.pool, user_id);
  if (!row) co_return unexpected(std::move(row).error());
  if (*row && !refresh_due(**row)) co_return stored_access_token(state, **row);
  co_return co_await refresh_hub_token(state, user_id);
}

asio::awaitable<Expected<server::TrackerClientHandle, McpError>> AppState::client_for(
    const server::RequestContext& ctx) const {
  const auto* parts = ctx.extensions.get<HttpRequestParts>();
  const auto* principal = parts != nullptr ? parts->extensions.get<Principal>() : nullptr;
  if (principal == nullptr)
    co_return unexpected(McpError::invalid_request("no authenticated principal on the request"));
  auto token = co_await hub_access_token(*this, principal->user_id);
  // An error's display text is its outermost phrase, without the chain of causes.
  if (!token) co_return unexpected(McpError::internal("resolving user client: " + token.error().message()));
  co_return sablewick::client::TrackerClient::create(youtrack_base_url, std::move(*token),
                                                     tracker_connections);
}

}  // namespace vantorel::web
