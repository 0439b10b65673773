// The shared state of the http transport: built once at start-up from the environment and the
// opened store, never changed afterwards, and shared by reference counting among the routes, the
// Hub OAuth client and the per-session MCP servers. No lock is ever taken on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.hpp"
#include "db/sqlite.hpp"
#include "sablewick/http_client.hpp"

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

struct AppState {
  HubConfig hub;
  std::string bind_addr;
  std::string database_url;
  std::string youtrack_base_url;  // as configured
  std::string public_base_url;    // every trailing "/" removed
  std::shared_ptr<db::Pool> pool;
  crypto::Key master_key;   // seals the stored Hub tokens, nothing else
  crypto::Key session_key;  // signs browser sessions, nothing else
};

}  // namespace vantorel::web
