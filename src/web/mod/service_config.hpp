// The configuration of the http transport, read once from the environment at start-up, in a fixed
// order; the first variable that fails ends the start-up with its own text (the reader's, parser's
// or decoder's error kept as the cause). There is no configuration file.
//
// Required: YOUTRACK_BASE_URL and VTR_PUBLIC_BASE_URL (absolute URLs), VTR_MASTER_KEY and
// VTR_SESSION_KEY (standard base64 of 32 bytes, white space around it ignored), VTR_HUB_ISSUER,
// VTR_HUB_CLIENT_ID. Optional: VTR_BIND_ADDR ("0.0.0.0:8080"), VTR_DATABASE_URL
// ("sqlite://vantorel.db"), VTR_HUB_CLIENT_SECRET and VTR_ADMIN_HUB_LOGIN (none when blank),
// VTR_HUB_SCOPE (split at white space; "offline_access" when blank). An optional variable that is
// not valid UTF-8 counts as unset.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.hpp"
#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"

namespace vantorel::web {

// Reads one environment variable: its text, nothing when it is unset, an error when it is not
// valid UTF-8 (the start-up passes the process's own reader).
using EnvLookup =
    std::function<sablewick::Expected<std::optional<std::string>, sablewick::Error>(const char* name)>;

inline constexpr const char* kDefaultBindAddr = "0.0.0.0:8080";
inline constexpr const char* kDefaultDatabaseUrl = "sqlite://vantorel.db";
inline constexpr const char* kDefaultHubScope = "offline_access";

struct ServiceConfig {
  std::string youtrack_base_url;  // as given
  std::string public_base_url;    // every trailing "/" removed
  std::string bind_addr;
  std::string database_url;
  crypto::Key master_key{};
  crypto::Key session_key{};
  std::string hub_issuer;
  std::string hub_client_id;
  std::string hub_public_base_url;  // as given
  std::optional<std::string> hub_client_secret;
  std::optional<std::string> admin_hub_login;
  std::vector<std::string> hub_scopes;
};

sablewick::Expected<ServiceConfig, sablewick::Error> read_service_config(const EnvLookup& env);

}  // namespace vantorel::web
