// The state store of the http transport: one SQLite database holding local users, their sealed
// Hub tokens, registered OAuth clients, the codes and tokens the service issues, settings and
// the sign-in allowlist. Nothing is cached in memory.
//
// Every operation but open_pool is a coroutine that hands its statement (or its transaction)
// to a pooled connection's own thread and resumes on the caller's executor with the result.
// A failure carries the operation's context phrase in front of SQLite's error. A missing row is
// never an error: optional results are simply empty.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/crypto.hpp"
#include "db/sqlite.hpp"

namespace vantorel::db {

template <class T>
using Task = boost::asio::awaitable<Result<T>>;

struct UserRow {
  std::int64_t id = 0;
  std::string hub_user_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  bool is_admin = false;
  std::string status;  // "active" or "disabled"
  std::int64_t created_at = 0;
};

struct HubTokenRow {
  std::int64_t user_id = 0;
  Bytes access_token_enc;                  // sealed under the master key
  std::optional<Bytes> refresh_token_enc;  // sealed under the master key
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> scope;
  std::int64_t updated_at = 0;
};

struct OAuthClientRow {
  std::string client_id;
  std::optional<std::string> client_secret_hash;
  std::string redirect_uris;  // JSON array of strings, as stored
  std::optional<std::string> client_name;
  std::int64_t created_at = 0;
  std::optional<std::string> metadata;
};

struct AuthorizationCodeRow {
  std::string code_hash;
  std::string client_id;
  std::int64_t user_id = 0;
  std::string redirect_uri;
  std::optional<std::string> code_challenge;
  std::optional<std::string> scope;
  std::int64_t expires_at = 0;
  bool used = false;
};

struct AccessTokenRow {
  std::string token_hash;
  std::string client_id;
  std::int64_t user_id = 0;
  std::optional<std::string> scope;
  std::int64_t expires_at = 0;
  bool revoked = false;
};

struct RefreshTokenRow {
  std::string token_hash;
  std::string client_id;
  std::int64_t user_id = 0;
  std::int64_t expires_at = 0;
  std::optional<std::string> rotated_from;
  bool revoked = false;
};

struct SettingRow {
  std::string key;
  std::string value;
};

struct AllowlistRow {
  std::string hub_login_or_email;
  std::optional<std::string> added_by;
  std::int64_t created_at = 0;
};

// A new access and refresh token pair as the token endpoint stores it: the digests of the two
// texts, never the texts.
struct NewTokenPair {
  std::string client_id;
  std::int64_t user_id = 0;
  std::optional<std::string> scope;  // the access token's; a refresh token carries none
  std::string access_token_hash;
  std::int64_t access_expires_at = 0;
  std::string refresh_token_hash;
  std::int64_t refresh_expires_at = 0;
};

// How the write of a grant's token pair ended. Nothing is written unless it is kStored.
enum class PairWrite {
  kStored,
  kSpent,          // the code was used or expired, the refresh token revoked, in the meantime
  kUserNotActive,  // the pair's user is unknown or no longer "active"
};

// A user's Hub tokens in the clear, on their way from a Hub token response to upsert_hub_token.
// Never logged, never stored as such.
struct HubTokenSet {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> scope;
};

// The wall clock as whole Unix seconds: the clock of every stored time and expiry check.
std::int64_t now_unix();

// Parses the `sqlite:` URL, opens the pool (creating the file when missing, foreign keys on in
// every connection) and applies the embedded schema migration unless it is already recorded.
// Blocking: called once at start-up, before serving.
Result<std::shared_ptr<Pool>> open_pool(std::string_view database_url);

// Users.
Task<std::vector<UserRow>> list_local_users(Pool& pool);
Task<std::optional<UserRow>> get_local_user(Pool& pool, std::int64_t id);
Task<std::optional<UserRow>> get_local_user_by_hub_id(Pool& pool, std::string hub_user_id);
// Creates the user as "active", or replaces only e-mail, display name and administrator flag of
// a known one (a disabled user stays disabled), then reads the row back.
Task<UserRow> upsert_local_user(Pool& pool, std::string hub_user_id, std::optional<std::string> email,
                                std::optional<std::string> display_name, bool is_admin);
// Disables the user and revokes all of its access and refresh tokens: all or nothing.
Task<void> disable_user_and_revoke(Pool& pool, std::int64_t user_id);
Task<std::int64_t> count_active_access_tokens(Pool& pool, std::int64_t user_id, std::int64_t now);

// Hub tokens: sealed under the master key before they are written; a sealing failure is
// returned unchanged and nothing is written.
Task<void> upsert_hub_token(Pool& pool, crypto::Key master_key, std::int64_t user_id, HubTokenSet tokens);
Task<std::optional<HubTokenRow>> get_hub_token(Pool& pool, std::int64_t user_id);

// OAuth clients.
Task<void> insert_oauth_client(Pool& pool, std::string client_id,
                               std::optional<std::string> client_secret_hash, std::string redirect_uris,
                               std::optional<std::string> client_name, std::optional<std::string> metadata);
Task<std::optional<OAuthClientRow>> get_oauth_client(Pool& pool, std::string client_id);
// Registration is open to anyone, so the clients that no authorization code was ever issued to
// ("pending": their users never got through a sign-in) are kept only until `max_pending` clients
// have registered after them: the new client is inserted as insert_oauth_client does (no secret
// hash, no metadata), and the pending clients that are now that far behind are deleted. So at
// most `max_pending` pending clients exist, and each registration costs the same however many
// there are. A client keeps every code row it was given, so one that has had a code is never
// dropped. One transaction; a failure leaves everything as it was and, whichever step failed, is
// reported as "inserting oauth client" (the step's own phrase, if any, as its cause).
Task<void> register_oauth_client(Pool& pool, std::string client_id, std::string redirect_uris,
                                 std::optional<std::string> client_name, std::int64_t max_pending);

// Authorization codes.
Task<void> insert_authorization_code(Pool& pool, std::string code_hash, std::string client_id,
                                     std::int64_t user_id, std::string redirect_uri,
                                     std::optional<std::string> code_challenge,
                                     std::optional<std::string> scope, std::int64_t expires_at);
Task<std::optional<AuthorizationCodeRow>> get_authorization_code(Pool& pool, std::string code_hash);
// True for exactly one caller of an unused, unexpired code: the check and the update are one
// statement.
Task<bool> consume_authorization_code(Pool& pool, std::string code_hash, std::int64_t now);

// Access tokens.
Task<void> insert_access_token(Pool& pool, std::string token_hash, std::string client_id,
                               std::int64_t user_id, std::optional<std::string> scope,
                               std::int64_t expires_at);
// The token while it is unrevoked, unexpired at `now` and its user "active": one statement, so a
// disable that has committed is never missed.
Task<std::optional<AccessTokenRow>> get_valid_access_token(Pool& pool, std::string token_hash,
                                                           std::int64_t now);

// Refresh tokens.
Task<void> insert_refresh_token(Pool& pool, std::string token_hash, std::string client_id,
                                std::int64_t user_id, std::int64_t expires_at,
                                std::optional<std::string> rotated_from);
Task<std::optional<RefreshTokenRow>> get_valid_refresh_token(Pool& pool, std::string token_hash,
                                                             std::int64_t now);
// True when this call revoked the token; false when it was already revoked (or unknown).
Task<bool> revoke_refresh_token(Pool& pool, std::string token_hash);

// The two ways a grant stores its pair. Each is one transaction that holds the database's write
// lock from its start, so that nothing another connection or process writes (a disable above all)
// falls between its steps: it checks that the pair's user is "active", gives up what the pair is
// issued for by a conditional update, and inserts both tokens. A failed step, or a crash, leaves
// nothing of it: the code stays unused, the old refresh token stays good. A failure is reported
// under the phrase of the step that failed: "fetching user by id", the spending's ("consuming
// authorization code", "revoking refresh token"), "inserting access token" or "inserting refresh
// token"; a transaction that cannot begin counts as the spending, one that cannot commit as the
// refresh token's insert (the transaction's own phrase is kept as the cause).
//
// Marks the code used while it is unused and unexpired at `now`: of concurrent exchanges of one
// code exactly one stores a pair.
Task<PairWrite> redeem_authorization_code(Pool& pool, std::string code_hash, std::int64_t now,
                                          NewTokenPair pair);
// Revokes the refresh token `rotated_from` while it is unrevoked and stores the pair's refresh
// token as its successor: of concurrent rotations of one token exactly one stores a pair.
Task<PairWrite> rotate_refresh_token(Pool& pool, std::string rotated_from, NewTokenPair pair);

// Settings.
Task<std::vector<SettingRow>> list_settings(Pool& pool);
Task<void> set_setting(Pool& pool, std::string key, std::string value);

// Allowlist (exact, case-sensitive entries).
Task<std::vector<AllowlistRow>> list_allowlist(Pool& pool);
Task<void> add_allowlist_entry(Pool& pool, std::string entry, std::optional<std::string> added_by);
Task<void> remove_allowlist_entry(Pool& pool, std::string entry);
Task<bool> is_allowlisted(Pool& pool, std::string entry);

}  // namespace vantorel::db
