/*
 * Reads the service configuration through an EnvLookup in a fixed order and returns the error of
 * the first variable that fails, so later variables are not read once one fails. Required
 * variables go through `required`, and optional ones through `optional_text` or `unless_blank`,
 * which turn a reader error into none. URLs are only checked to parse and are stored as given.
 * Keys are decoded from trimmed base64 and must have exactly crypto::kKeyBytes bytes.
 */
#include "web/mod/service_config.hpp"

#include <algorithm>

#include "crypto/base64.hpp"
#include "sablewick/text.hpp"
#include "web/http/whatwg_url.hpp"
#include "web/oauth_as/browser_session.hpp"

namespace vantorel::web {

using sablewick::Error;
using sablewick::Expected;
using sablewick::unexpected;

namespace {

// The outer Expected carries the reader's UTF-8 failure and the inner optional carries unset; both
// give the same "is required" text, with the cause kept beneath it.
Expected<std::string, Error> required(const EnvLookup& env, const char* name) {
  auto value = env(name);
  const std::string missing = std::string(name) + " environment variable is required";
  if (!value) return unexpected(Error::wrap(missing, std::move(value).error()));
  if (!*value) return unexpected(Error::wrap(missing, Error("environment variable not found")));
  return std::move(**value);
}

// Unset and not valid UTF-8 are alike for an optional variable.
std::optional<std::string> optional_text(const EnvLookup& env, const char* name) {
  auto value = env(name);
  // A reader error is dropped here. An unset variable passes on as nullopt, and an empty value is
  // kept as an empty string.
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Unset, not UTF-8, or blank: none; otherwise the value as it stands, untrimmed.
std::optional<std::string> unless_blank(const EnvLookup& env, const char* name) {
  auto value = optional_text(env, name);
  if (!value || sablewick::text::is_blank(*value)) return std::nullopt;
  return value;
}

// The parsed URL is discarded: only its failure matters, reported with the variable's name and the
// raw value.
Expected<void, Error> check_absolute_url(const char* name, const std::string& value) {
  auto url = parse_whatwg_url(value);
  if (!url)
    return unexpected(
        Error::wrap(std::string(name) + " is not a valid URL: " + value, std::move(url).error()));
  return {};
}

Expected<crypto::Key, Error> read_key(const EnvLookup& env, const char* name,
                                      Error (*length_error)(std::size_t)) {
  auto text = required(env, name);
  if (!text) return unexpected(std::move(text).error());
  // Only the white space around the text is trimmed. A decoded length other than kKeyBytes, e.g.
  // 16 bytes, goes to length_error(16) of the caller's choosing.
  auto bytes = crypto::base64_decode(sablewick::text::trim(*text));
  if (!bytes)
    return unexpected(Error::wrap(std::string(name) + " is not valid base64", std::move(bytes).error()));
  if (bytes->size() != crypto::kKeyBytes) return unexpected(length_error(bytes->size()));
  crypto::Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// The non-empty pieces between runs of Unicode white space. The text is valid UTF-8.
std::vector<std::string> split_white_space(std::string_view s) {
  std::vector<std::string> pieces;
  std::string piece;
  // decode advances i past one code point, which is how the loop moves on. The bytes from start to
  // i are that code point, so multi-byte characters are copied whole. For example, " a  b " gives
  // {"a", "b"}, since an empty piece is never pushed.
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    if (sablewick::text::is_unicode_white_space(sablewick::text::decode(s, i))) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.append(s.substr(start, i - start));
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

}  // namespace

Expected<ServiceConfig, Error> read_service_config(const EnvLookup& env) {
  ServiceConfig config;

  auto youtrack = required(env, "YOUTRACK_BASE_URL");
  if (!youtrack) return unexpected(std::move(youtrack).error());
  if (auto ok = check_absolute_url("YOUTRACK_BASE_URL", *youtrack); !ok)
    return unexpected(std::move(ok).error());
  config.youtrack_base_url = std::move(*youtrack);

  auto public_base = required(env, "VTR_PUBLIC_BASE_URL");
  if (!public_base) return unexpected(std::move(public_base).error());
  if (auto ok = check_absolute_url("VTR_PUBLIC_BASE_URL", *public_base); !ok)
    return unexpected(std::move(ok).error());

  // optional_text does not test for blank, so a set but empty VTR_BIND_ADDR stays empty instead of
  // taking the default.
  config.bind_addr = optional_text(env, "VTR_BIND_ADDR").value_or(kDefaultBindAddr);
  config.database_url = optional_text(env, "VTR_DATABASE_URL").value_or(kDefaultDatabaseUrl);

  // Kept as given as well: the Hub redirect URI is built from it.
  config.hub_public_base_url = *public_base;
  // For example, "base//" is kept whole for the Hub redirect base and becomes "base" here.
  std::string trimmed = std::move(*public_base);
  while (trimmed.ends_with('/')) trimmed.pop_back();
  config.public_base_url = std::move(trimmed);

  auto master = read_key(env, "VTR_MASTER_KEY", &crypto::master_key_length_error);
  if (!master) return unexpected(std::move(master).error());
  config.master_key = *master;
  auto session = read_key(env, "VTR_SESSION_KEY", &session_key_length_error);
  if (!session) return unexpected(std::move(session).error());
  config.session_key = *session;

  auto issuer = required(env, "VTR_HUB_ISSUER");
  if (!issuer) return unexpected(std::move(issuer).error());
  config.hub_issuer = std::move(*issuer);
  auto client_id = required(env, "VTR_HUB_CLIENT_ID");
  if (!client_id) return unexpected(std::move(client_id).error());
  config.hub_client_id = std::move(*client_id);

  config.hub_client_secret = unless_blank(env, "VTR_HUB_CLIENT_SECRET");
  config.admin_hub_login = unless_blank(env, "VTR_ADMIN_HUB_LOGIN");

  // A scope of only white space counts as blank and takes kDefaultHubScope, so hub_scopes is never
  // empty.
  if (auto scope = unless_blank(env, "VTR_HUB_SCOPE")) {
    config.hub_scopes = split_white_space(*scope);
  } else {
    config.hub_scopes = {kDefaultHubScope};
  }
  return config;
}

}  // namespace vantorel::web
