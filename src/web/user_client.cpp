// The per-call tracker client of the http transport (AppState::client_for): every tool call runs
// with the Hub token of the user whose access token authenticated the HTTP request that carried
// it, read from the store for that call (nothing is cached between calls).
#include "crypto/crypto.hpp"
#include "db/store.hpp"
#include "sablewick/text.hpp"
#include "web/app_state.hpp"
#include "web/bearer_guard.hpp"
#include "web/http_handler.hpp"
#include "web/hub_oauth_client.hpp"

namespace vantorel::web {

namespace asio = boost::asio;
using sablewick::Error;
using sablewick::Expected;
using sablewick::unexpected;
using server::McpError;

namespace {

// A stored Hub token is renewed when it expires within this many seconds.
constexpr std::int64_t kRefreshMargin = 30;

// The Hub access token of the user's call: the stored one, or a refreshed one when the stored
// row names an expiry that is due.
asio::awaitable<Expected<std::string, Error>> hub_access_token(const AppState& state, std::int64_t user_id) {
  auto row = co_await db::get_hub_token(*state.pool, user_id);
  if (!row) co_return unexpected(std::move(row).error());
  if (!*row) co_return unexpected(Error("no Hub token stored for user"));
  const std::int64_t now = db::now_unix();  // after the row was read
  const std::optional<std::int64_t> expires_at = (*row)->expires_at;
  if (expires_at && now + kRefreshMargin >= *expires_at) co_return co_await refresh_hub_token(state, user_id);
  auto token = crypto::open_secret(state.master_key, (*row)->access_token_enc);
  if (!token) co_return unexpected(std::move(token).error());
  if (!sablewick::text::is_valid_utf8(*token))
    co_return unexpected(Error("stored Hub access token is not valid UTF-8"));
  co_return std::move(*token);
}

}  // namespace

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
