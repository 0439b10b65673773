// The shared state of the http transport: built once at start-up from the environment and the
// opened store, never changed afterwards, and shared by reference counting among the routes, the
// Hub OAuth client and the per-session MCP servers (always held by a shared_ptr: a Hub token
// refresh keeps it alive). No lock is ever taken on it; what changes lives behind its pointers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.hpp"
#include "db/sqlite.hpp"
#include "sablewick/client.hpp"
#include "sablewick/http_client.hpp"
#include "server/client_source.hpp"
#include "web/oauth_hub/hub_refresh_flights.hpp"

namespace vantorel::web {

// The settings of the sign-in through Hub.
struct HubConfig {
  std::string issuer;           // base of Hub's OAuth and identity URLs, as configured
  std::string client_id;        // the service's client id at Hub
  std::string public_base_url;  // as configured (a trailing "/" is kept): base of the redirect URI
  std::vector<std::string> scopes;
  std::optional<std::string> client_secret;
  std::optional<std::string> admin_hub_login;
  // The HTTP client of every request to Hub: follows no redirect, so a 3xx answer reaches its
  // caller as it is.
  std::shared_ptr<const sablewick::client::HttpClient> http;
};

// A registered client that never had an authorization code issued is kept until this many clients
// have registered after it: registration is open to anyone, so /register drops such clients to
// make room. A flood of the largest registrations then takes about 0.3 GB of disk at most, and
// an honest client's registration outlives 200,000 flooding ones: minutes at the rate a client on
// loopback can register (about 1,000 a second), time enough for its user to sign in.
inline constexpr std::int64_t kMaxPendingClients = 200'000;

// As the MCP servers of the sessions see it (server::MultiUserState), it builds each tool call's
// tracker client for the caller of the HTTP request that carried the call
// (web/oauth_hub/user_client.cpp).
struct AppState final : server::MultiUserState, std::enable_shared_from_this<AppState> {
  // -32600 "no authenticated principal on the request" when the call's request parts hold no
  // Principal; else the caller's stored Hub access token (refreshed through Hub when it expires
  // within 30 seconds, refresh_hub_token, one refresh per user at a time: `hub_refreshes`) in a
  // new client on `tracker_connections`, or -32603 "resolving user client: " and the outermost
  // text of what failed.
  boost::asio::awaitable<sablewick::Expected<server::TrackerClientHandle, server::McpError>> client_for(
      const server::RequestContext& ctx) const override;

  HubConfig hub;
  std::string bind_addr;
  std::string database_url;
  std::string youtrack_base_url;  // as configured
  std::string public_base_url;    // every trailing "/" removed
  std::shared_ptr<db::Pool> pool;
  crypto::Key master_key;   // seals the stored Hub tokens, nothing else
  crypto::Key session_key;  // signs browser sessions, nothing else
  std::int64_t max_pending_clients = kMaxPendingClients;
  // The connections of every per-call tracker client, shared by all users' calls: each request
  // carries its own token, so a connection holds nothing of a user. Set anew wherever a state is
  // made for other worker threads (the pools belong to the io_contexts that use them).
  std::shared_ptr<sablewick::client::ConnectionPools> tracker_connections =
      sablewick::client::make_connection_pools();
  // The Hub token refreshes in flight, one per user, shared by that user's calls that find the
  // token due meanwhile.
  std::shared_ptr<HubRefreshFlights> hub_refreshes = HubRefreshFlights::create();
};

}  // namespace vantorel::web
