#include "db/store.hpp"

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <initializer_list>
#include <thread>
#include <tuple>

namespace vantorel::db {

namespace asio = boost::asio;
using sablewick::Error;

namespace {

// ---- Running work on the pool ----

template <class F>
class FnJob final : public Pool::Job {
 public:
  explicit FnJob(F f) : f_(std::move(f)) {}
  void run(Connection& conn) override { f_(conn); }

 private:
  F f_;
};

// Queues `work` for a pooled connection and completes, on the awaiting coroutine's executor,
// with what `work` returned. The work guard keeps that executor's context from running out of
// work while the statement is in flight on the pool's thread. It travels with the completion and
// is let go on that executor, after the handler: let go on the pool's thread after the post, it
// could count the context down to no work (and so stop it) after the awaiting coroutine had moved
// on, or touch a context that its owner had seen finish and had destroyed.
template <class T, class Work>
Task<T> on_pool(Pool& pool, Work work) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<T>)>(
      [&pool](auto handler, Work work) {
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        auto job = [work = std::move(work), handler = std::move(handler),
                    guard = std::move(guard)](Connection& conn) mutable {
          Result<T> result = work(conn);
          auto executor = guard.get_executor();
          asio::post(executor, [handler = std::move(handler), guard = std::move(guard),
                                result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
            guard.reset();
          });
        };
        pool.submit(std::make_unique<FnJob<decltype(job)>>(std::move(job)));
      },
      asio::use_awaitable, std::move(work));
}

// ---- Reading rows by column name ----

template <class Row, class T>
struct Column {
  const char* name;
  T Row::*member;
};
template <class Row, class T>
constexpr Column<Row, T> col(const char* name, T Row::*member) {
  return {name, member};
}

// Each row type's columns, declared once; reading a row walks this table.
template <class Row>
struct Columns;
template <>
struct Columns<UserRow> {
  static constexpr auto all = std::make_tuple(
      col("id", &UserRow::id), col("hub_user_id", &UserRow::hub_user_id), col("email", &UserRow::email),
      col("display_name", &UserRow::display_name), col("is_admin", &UserRow::is_admin),
      col("status", &UserRow::status), col("created_at", &UserRow::created_at));
};
template <>
struct Columns<HubTokenRow> {
  static constexpr auto all = std::make_tuple(
      col("user_id", &HubTokenRow::user_id), col("access_token_enc", &HubTokenRow::access_token_enc),
      col("refresh_token_enc", &HubTokenRow::refresh_token_enc), col("expires_at", &HubTokenRow::expires_at),
      col("scope", &HubTokenRow::scope), col("updated_at", &HubTokenRow::updated_at));
};
template <>
struct Columns<OAuthClientRow> {
  static constexpr auto all = std::make_tuple(
      col("client_id", &OAuthClientRow::client_id),
      col("client_secret_hash", &OAuthClientRow::client_secret_hash),
      col("redirect_uris", &OAuthClientRow::redirect_uris), col("client_name", &OAuthClientRow::client_name),
      col("created_at", &OAuthClientRow::created_at), col("metadata", &OAuthClientRow::metadata));
};
template <>
struct Columns<AuthorizationCodeRow> {
  static constexpr auto all = std::make_tuple(
      col("code_hash", &AuthorizationCodeRow::code_hash), col("client_id", &AuthorizationCodeRow::client_id),
      col("user_id", &AuthorizationCodeRow::user_id),
      col("redirect_uri", &AuthorizationCodeRow::redirect_uri),
      col("code_challenge", &AuthorizationCodeRow::code_challenge),
      col("scope", &AuthorizationCodeRow::scope), col("expires_at", &AuthorizationCodeRow::expires_at),
      col("used", &AuthorizationCodeRow::used));
};
template <>
struct Columns<AccessTokenRow> {
  static constexpr auto all = std::make_tuple(
      col("token_hash", &AccessTokenRow::token_hash), col("client_id", &AccessTokenRow::client_id),
      col("user_id", &AccessTokenRow::user_id), col("scope", &AccessTokenRow::scope),
      col("expires_at", &AccessTokenRow::expires_at), col("revoked", &AccessTokenRow::revoked));
};
template <>
struct Columns<RefreshTokenRow> {
  static constexpr auto all = std::make_tuple(
      col("token_hash", &RefreshTokenRow::token_hash), col("client_id", &RefreshTokenRow::client_id),
      col("user_id", &RefreshTokenRow::user_id), col("expires_at", &RefreshTokenRow::expires_at),
      col("rotated_from", &RefreshTokenRow::rotated_from), col("revoked", &RefreshTokenRow::revoked));
};
template <>
struct Columns<SettingRow> {
  static constexpr auto all = std::make_tuple(col("key", &SettingRow::key), col("value", &SettingRow::value));
};
template <>
struct Columns<AllowlistRow> {
  static constexpr auto all =
      std::make_tuple(col("hub_login_or_email", &AllowlistRow::hub_login_or_email),
                      col("added_by", &AllowlistRow::added_by), col("created_at", &AllowlistRow::created_at));
};

Result<void> read_value(const Statement& s, int i, std::int64_t& out) {
  auto v = s.read_int(i);
  if (!v) return sablewick::unexpected(std::move(v).error());
  out = *v;
  return {};
}
Result<void> read_value(const Statement& s, int i, bool& out) {
  auto v = s.read_int(i);
  if (!v) return sablewick::unexpected(std::move(v).error());
  out = *v != 0;
  return {};
}
Result<void> read_value(const Statement& s, int i, std::string& out) {
  auto v = s.read_text(i);
  if (!v) return sablewick::unexpected(std::move(v).error());
  out = std::move(v).value();
  return {};
}
Result<void> read_value(const Statement& s, int i, Bytes& out) {
  auto v = s.read_blob(i);
  if (!v) return sablewick::unexpected(std::move(v).error());
  out = std::move(v).value();
  return {};
}
template <class T>
Result<void> read_value(const Statement& s, int i, std::optional<T>& out) {
  if (s.is_null(i)) {
    out.reset();
    return {};
  }
  T value{};
  if (auto r = read_value(s, i, value); !r) return r;
  out = std::move(value);
  return {};
}

template <class Row>
Result<Row> read_row(const Statement& s) {
  Row row{};
  Result<void> result;
  const auto read_column = [&](const auto& column) {
    const auto index = s.column_index(column.name);
    if (!index) {
      result = sablewick::unexpected(Error(std::string("no column `") + column.name + "` in the result"));
      return false;
    }
    result = read_value(s, *index, row.*(column.member));
    return static_cast<bool>(result);
  };
  std::apply([&](const auto&... columns) { (void)(read_column(columns) && ...); }, Columns<Row>::all);
  if (!result) return sablewick::unexpected(std::move(result).error());
  return row;
}

// ---- Statement helpers: each runs one statement and reports SQLite's error bare; the
// operations put their context phrase in front. ----

template <class... Args>
Result<Statement> prepared(Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return stmt;
  if (auto r = stmt->bind_all(args...); !r) return sablewick::unexpected(std::move(r).error());
  return stmt;
}

// Runs a statement that returns no rows; yields the count of changed rows.
template <class... Args>
Result<std::int64_t> execute(Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = prepared(conn, sql, args...);
  if (!stmt) return sablewick::unexpected(std::move(stmt).error());
  if (auto r = stmt->step(); !r) return sablewick::unexpected(std::move(r).error());
  return conn.changes();
}

template <class Row, class... Args>
Result<std::optional<Row>> fetch_optional(Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = prepared(conn, sql, args...);
  if (!stmt) return sablewick::unexpected(std::move(stmt).error());
  auto has_row = stmt->step();
  if (!has_row) return sablewick::unexpected(std::move(has_row).error());
  if (!*has_row) return std::optional<Row>{};
  auto row = read_row<Row>(*stmt);
  if (!row) return sablewick::unexpected(std::move(row).error());
  return std::optional<Row>(std::move(row).value());
}

template <class Row, class... Args>
Result<std::vector<Row>> fetch_all(Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = prepared(conn, sql, args...);
  if (!stmt) return sablewick::unexpected(std::move(stmt).error());
  std::vector<Row> rows;
  while (true) {
    auto has_row = stmt->step();
    if (!has_row) return sablewick::unexpected(std::move(has_row).error());
    if (!*has_row) return rows;
    auto row = read_row<Row>(*stmt);
    if (!row) return sablewick::unexpected(std::move(row).error());
    rows.push_back(std::move(row).value());
  }
}

// Puts `phrase` in front of a failure, passing a success through.
template <class T>
Result<T> in_context(Result<T> r, const char* phrase) {
  if (r) return r;
  return sablewick::unexpected(std::move(r).error().context(phrase));
}
Result<void> done(Result<std::int64_t> r, const char* phrase) {
  if (!r) return sablewick::unexpected(std::move(r).error().context(phrase));
  return {};
}

// Context phrases put in front of an error in turn, the first innermost: a transaction that
// stands for named writes reports a failure to begin or to commit under one of theirs as well.
using Phrases = std::initializer_list<const char*>;
Error in_phrases(Error error, Phrases phrases) {
  for (const char* phrase : phrases) error = std::move(error).context(phrase);
  return error;
}

// Runs `steps` in one transaction and commits what they did; a failed step rolls all of it back.
// BEGIN IMMEDIATE takes the write lock up front, waiting for another connection's (or process's)
// writer under the busy time-out. A deferred transaction would take it only at its first write,
// and SQLite refuses that upgrade at once, without waiting (SQLITE_BUSY_SNAPSHOT), when another
// writer has committed since the transaction's first read: a spurious failure under load. Holding
// the lock also keeps every read of the transaction current until it commits.
template <class T, class Steps>
Result<T> in_transaction(Connection& c, Phrases begin_phrases, Phrases commit_phrases, Steps steps) {
  if (auto r = c.exec("BEGIN IMMEDIATE"); !r)
    return sablewick::unexpected(in_phrases(std::move(r).error(), begin_phrases));
  Result<T> result = steps();
  if (result) {
    if (auto r = c.exec("COMMIT"); !r)
      result = sablewick::unexpected(in_phrases(std::move(r).error(), commit_phrases));
  }
  if (!result) (void)c.exec("ROLLBACK");
  return result;
}

constexpr std::string_view kSelectUserById = "SELECT * FROM users WHERE id = ?";
constexpr std::string_view kSelectUserByHubId = "SELECT * FROM users WHERE hub_user_id = ?";
constexpr std::string_view kConsumeCode =
    "UPDATE authorization_codes SET used = 1 WHERE code_hash = ? AND used = 0 AND expires_at >= ?";
// Only an unrevoked token is revoked, and the changed-row count tells whether it was this
// statement that did it.
constexpr std::string_view kRevokeRefreshToken =
    "UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ? AND revoked = 0";
constexpr std::string_view kInsertAccessToken =
    "INSERT INTO access_tokens (token_hash, client_id, user_id, scope, expires_at, revoked) "
    "VALUES (?, ?, ?, ?, ?, 0)";
constexpr std::string_view kInsertRefreshToken =
    "INSERT INTO refresh_tokens (token_hash, client_id, user_id, expires_at, rotated_from, revoked) "
    "VALUES (?, ?, ?, ?, ?, 0)";

// A grant's pair in one transaction: the user must be active, then `spend` (a conditional update
// with its arguments) must change exactly one row, then both tokens are inserted. A failure
// carries the phrase of the step it stopped at, as that statement would on its own: a
// transaction that cannot begin counts as stopping at the spending, one that cannot commit at
// the last insert.
template <class... SpendArgs>
Result<PairWrite> write_token_pair(Connection& c, const NewTokenPair& pair,
                                   const std::optional<std::string>& rotated_from, const char* spend_phrase,
                                   std::string_view spend_sql, const SpendArgs&... spend_args) {
  return in_transaction<PairWrite>(
      c, {"starting token transaction", spend_phrase},
      {"committing token transaction", "inserting refresh token"}, [&]() -> Result<PairWrite> {
        auto user =
            in_context(fetch_optional<UserRow>(c, kSelectUserById, pair.user_id), "fetching user by id");
        if (!user) return sablewick::unexpected(std::move(user).error());
        if (!*user || (*user)->status != "active") return PairWrite::kUserNotActive;
        auto spent = in_context(execute(c, spend_sql, spend_args...), spend_phrase);
        if (!spent) return sablewick::unexpected(std::move(spent).error());
        if (*spent != 1) return PairWrite::kSpent;
        if (auto r = done(execute(c, kInsertAccessToken, pair.access_token_hash, pair.client_id, pair.user_id,
                                  pair.scope, pair.access_expires_at),
                          "inserting access token");
            !r)
          return sablewick::unexpected(std::move(r).error());
        if (auto r = done(execute(c, kInsertRefreshToken, pair.refresh_token_hash, pair.client_id,
                                  pair.user_id, pair.refresh_expires_at, rotated_from),
                          "inserting refresh token");
            !r)
          return sablewick::unexpected(std::move(r).error());
        return PairWrite::kStored;
      });
}

constexpr std::string_view kInsertOAuthClient =
    "INSERT INTO oauth_clients (client_id, client_secret_hash, redirect_uris, client_name, created_at, "
    "metadata) VALUES (?, ?, ?, ?, ?, ?)";
// Pending clients are those that no authorization code was ever issued to. Code rows are never
// deleted, so a client that has had one is told apart for good. Right after an insert, this drops
// the pending clients that now have the given number of clients registered after them: rowids
// only grow (a new row takes the largest plus one, and the newest rows are never dropped), so
// those are the rows just that far below the new one. Looking at a short stretch of rowids, not
// the whole table, keeps a registration's cost flat however many clients there are; the stretch
// is longer than one so that rows inserted by other means, whose own insert dropped nothing, are
// caught up with.
constexpr std::string_view kDropPendingClientsBehind =
    "DELETE FROM oauth_clients WHERE rowid > last_insert_rowid() - ?1 - 64 AND "
    "rowid <= last_insert_rowid() - ?1 AND NOT EXISTS "
    "(SELECT 1 FROM authorization_codes a WHERE a.client_id = oauth_clients.client_id)";

// The number of connections: enough for the handful of statements that overlap under load;
// SQLite serialises writers anyway.
std::size_t pool_size() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

}  // namespace

std::int64_t now_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<std::shared_ptr<Pool>> open_pool(std::string_view database_url) {
  auto options = parse_sqlite_url(database_url);
  if (!options) {
    return sablewick::unexpected(
        std::move(options).error().context("invalid SQLite URL: " + std::string(database_url)));
  }
  options->create_if_missing = true;
  options->foreign_keys = true;
  auto pool = Pool::open(*options, pool_size());
  if (!pool) return sablewick::unexpected(std::move(pool).error().context("opening SQLite pool"));
  if (auto r = (*pool)->with_first_connection(
          [](Connection& conn) { return run_migrations(conn, embedded_migrations()); });
      !r) {
    return sablewick::unexpected(std::move(r).error().context("running SQLite migrations"));
  }
  (*pool)->start();
  return std::shared_ptr<Pool>(std::move(pool).value());
}

// ---- Users ----

Task<std::vector<UserRow>> list_local_users(Pool& pool) {
  return on_pool<std::vector<UserRow>>(pool, [](Connection& c) {
    return in_context(fetch_all<UserRow>(c, "SELECT * FROM users ORDER BY created_at DESC, id DESC"),
                      "listing users");
  });
}

Task<std::optional<UserRow>> get_local_user(Pool& pool, std::int64_t id) {
  return on_pool<std::optional<UserRow>>(pool, [id](Connection& c) {
    return in_context(fetch_optional<UserRow>(c, kSelectUserById, id), "fetching user by id");
  });
}

Task<std::optional<UserRow>> get_local_user_by_hub_id(Pool& pool, std::string hub_user_id) {
  return on_pool<std::optional<UserRow>>(pool, [hub_user_id = std::move(hub_user_id)](Connection& c) {
    return in_context(fetch_optional<UserRow>(c, kSelectUserByHubId, hub_user_id), "fetching user by hub id");
  });
}

Task<UserRow> upsert_local_user(Pool& pool, std::string hub_user_id, std::optional<std::string> email,
                                std::optional<std::string> display_name, bool is_admin) {
  // The write and the read-back are two statements, not one transaction; both run on the same
  // pooled connection one after the other.
  return on_pool<UserRow>(pool, [=](Connection& c) -> Result<UserRow> {
    auto written =
        execute(c,
                "INSERT INTO users (hub_user_id, email, display_name, is_admin, status, created_at) "
                "VALUES (?, ?, ?, ?, 'active', ?) ON CONFLICT(hub_user_id) DO UPDATE SET "
                "email = excluded.email, display_name = excluded.display_name, is_admin = excluded.is_admin",
                hub_user_id, email, display_name, is_admin, now_unix());
    if (!written) return sablewick::unexpected(std::move(written).error().context("upserting user"));
    auto row =
        in_context(fetch_optional<UserRow>(c, kSelectUserByHubId, hub_user_id), "fetching user by hub id");
    if (!row) return sablewick::unexpected(std::move(row).error());
    if (!*row) return sablewick::unexpected(Error("user vanished after upsert"));
    return std::move(**row);
  });
}

Task<void> disable_user_and_revoke(Pool& pool, std::int64_t user_id) {
  // All three updates hold or none does. A grant's pair is written under the same write lock, and
  // only for an active user, so every pair is either revoked here or refused afterwards.
  return on_pool<void>(pool, [user_id](Connection& c) -> Result<void> {
    return in_transaction<void>(
        c, {"starting revoke transaction"}, {"committing revoke transaction"}, [&]() -> Result<void> {
          if (auto r = done(execute(c, "UPDATE users SET status = 'disabled' WHERE id = ?", user_id),
                            "disabling user");
              !r)
            return r;
          if (auto r =
                  done(execute(c, "UPDATE access_tokens SET revoked = 1 WHERE user_id = ? AND revoked = 0",
                               user_id),
                       "revoking user access tokens");
              !r)
            return r;
          return done(
              execute(c, "UPDATE refresh_tokens SET revoked = 1 WHERE user_id = ? AND revoked = 0", user_id),
              "revoking user refresh tokens");
        });
  });
}

Task<std::int64_t> count_active_access_tokens(Pool& pool, std::int64_t user_id, std::int64_t now) {
  return on_pool<std::int64_t>(pool, [user_id, now](Connection& c) -> Result<std::int64_t> {
    const auto count = [&]() -> Result<std::int64_t> {
      auto stmt = prepared(
          c, "SELECT COUNT(*) FROM access_tokens WHERE user_id = ? AND revoked = 0 AND expires_at >= ?",
          user_id, now);
      if (!stmt) return sablewick::unexpected(std::move(stmt).error());
      if (auto r = stmt->step(); !r) return sablewick::unexpected(std::move(r).error());
      return stmt->read_int(0);
    };
    return in_context(count(), "counting active access tokens");
  });
}

// ---- Hub tokens ----

Task<void> upsert_hub_token(Pool& pool, crypto::Key master_key, std::int64_t user_id, HubTokenSet tokens) {
  // Sealed here, before the work is queued: the clear text never reaches the database thread
  // and a sealing failure writes nothing.
  auto access = crypto::seal_secret(master_key, tokens.access_token);
  std::optional<Result<Bytes>> refresh;
  if (access && tokens.refresh_token) refresh = crypto::seal_secret(master_key, *tokens.refresh_token);
  return on_pool<void>(
      pool,
      [access = std::move(access), refresh = std::move(refresh), user_id, expires_at = tokens.expires_at,
       scope = tokens.scope](Connection& c) mutable -> Result<void> {
        if (!access) return sablewick::unexpected(std::move(access).error());
        std::optional<Bytes> refresh_enc;
        if (refresh) {
          if (!*refresh) return sablewick::unexpected(std::move(*refresh).error());
          refresh_enc = std::move(**refresh);
        }
        return done(
            execute(
                c,
                "INSERT INTO hub_tokens (user_id, access_token_enc, refresh_token_enc, expires_at, scope, "
                "updated_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(user_id) DO UPDATE SET "
                "access_token_enc = excluded.access_token_enc, refresh_token_enc = "
                "excluded.refresh_token_enc, "
                "expires_at = excluded.expires_at, scope = excluded.scope, updated_at = excluded.updated_at",
                user_id, *access, refresh_enc, expires_at, scope, now_unix()),
            "upserting hub token");
      });
}

Task<std::optional<HubTokenRow>> get_hub_token(Pool& pool, std::int64_t user_id) {
  return on_pool<std::optional<HubTokenRow>>(pool, [user_id](Connection& c) {
    return in_context(fetch_optional<HubTokenRow>(c, "SELECT * FROM hub_tokens WHERE user_id = ?", user_id),
                      "fetching hub token");
  });
}

// ---- OAuth clients ----

Task<void> insert_oauth_client(Pool& pool, std::string client_id,
                               std::optional<std::string> client_secret_hash, std::string redirect_uris,
                               std::optional<std::string> client_name, std::optional<std::string> metadata) {
  return on_pool<void>(pool, [=](Connection& c) {
    return done(execute(c, kInsertOAuthClient, client_id, client_secret_hash, redirect_uris, client_name,
                        now_unix(), metadata),
                "inserting oauth client");
  });
}

Task<void> register_oauth_client(Pool& pool, std::string client_id, std::string redirect_uris,
                                 std::optional<std::string> client_name, std::int64_t max_pending) {
  // The drop is part of the insert, as its caller sees it: whatever step fails, the failure is the
  // insert's, with the step's own phrase under it.
  return on_pool<void>(pool, [=](Connection& c) -> Result<void> {
    Result<void> registered = in_transaction<void>(
        c, {"starting registration transaction"}, {"committing registration transaction"},
        [&]() -> Result<void> {
          if (auto r = execute(c, kInsertOAuthClient, client_id, std::nullopt, redirect_uris, client_name,
                               now_unix(), std::nullopt);
              !r)
            return sablewick::unexpected(std::move(r).error());
          return done(execute(c, kDropPendingClientsBehind, max_pending), "dropping pending oauth clients");
        });
    return in_context(std::move(registered), "inserting oauth client");
  });
}

Task<std::optional<OAuthClientRow>> get_oauth_client(Pool& pool, std::string client_id) {
  return on_pool<std::optional<OAuthClientRow>>(pool, [client_id = std::move(client_id)](Connection& c) {
    return in_context(
        fetch_optional<OAuthClientRow>(c, "SELECT * FROM oauth_clients WHERE client_id = ?", client_id),
        "fetching oauth client");
  });
}

// ---- Authorization codes ----

Task<void> insert_authorization_code(Pool& pool, std::string code_hash, std::string client_id,
                                     std::int64_t user_id, std::string redirect_uri,
                                     std::optional<std::string> code_challenge,
                                     std::optional<std::string> scope, std::int64_t expires_at) {
  return on_pool<void>(pool, [=](Connection& c) {
    return done(
        execute(
            c,
            "INSERT INTO authorization_codes (code_hash, client_id, user_id, redirect_uri, code_challenge, "
            "scope, expires_at, used) VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
            code_hash, client_id, user_id, redirect_uri, code_challenge, scope, expires_at),
        "inserting authorization code");
  });
}

Task<std::optional<AuthorizationCodeRow>> get_authorization_code(Pool& pool, std::string code_hash) {
  return on_pool<std::optional<AuthorizationCodeRow>>(
      pool, [code_hash = std::move(code_hash)](Connection& c) {
        return in_context(fetch_optional<AuthorizationCodeRow>(
                              c, "SELECT * FROM authorization_codes WHERE code_hash = ?", code_hash),
                          "fetching authorization code");
      });
}

Task<bool> consume_authorization_code(Pool& pool, std::string code_hash, std::int64_t now) {
  return on_pool<bool>(pool, [code_hash = std::move(code_hash), now](Connection& c) -> Result<bool> {
    auto changed = in_context(execute(c, kConsumeCode, code_hash, now), "consuming authorization code");
    if (!changed) return sablewick::unexpected(std::move(changed).error());
    return *changed == 1;
  });
}

// ---- Access tokens ----

Task<void> insert_access_token(Pool& pool, std::string token_hash, std::string client_id,
                               std::int64_t user_id, std::optional<std::string> scope,
                               std::int64_t expires_at) {
  return on_pool<void>(pool, [=](Connection& c) {
    return done(execute(c, kInsertAccessToken, token_hash, client_id, user_id, scope, expires_at),
                "inserting access token");
  });
}

Task<std::optional<AccessTokenRow>> get_valid_access_token(Pool& pool, std::string token_hash,
                                                           std::int64_t now) {
  return on_pool<std::optional<AccessTokenRow>>(
      pool, [token_hash = std::move(token_hash), now](Connection& c) {
        // The user's status is part of the same statement: a disabled user's token is refused at
        // once, also one that the disable's revocation did not reach.
        return in_context(
            fetch_optional<AccessTokenRow>(
                c,
                "SELECT access_tokens.* FROM access_tokens JOIN users ON users.id = access_tokens.user_id "
                "WHERE access_tokens.token_hash = ? AND access_tokens.revoked = 0 AND "
                "access_tokens.expires_at >= ? AND users.status = 'active'",
                token_hash, now),
            "fetching valid access token");
      });
}

// ---- Refresh tokens ----

Task<void> insert_refresh_token(Pool& pool, std::string token_hash, std::string client_id,
                                std::int64_t user_id, std::int64_t expires_at,
                                std::optional<std::string> rotated_from) {
  return on_pool<void>(pool, [=](Connection& c) {
    return done(execute(c, kInsertRefreshToken, token_hash, client_id, user_id, expires_at, rotated_from),
                "inserting refresh token");
  });
}

Task<std::optional<RefreshTokenRow>> get_valid_refresh_token(Pool& pool, std::string token_hash,
                                                             std::int64_t now) {
  return on_pool<std::optional<RefreshTokenRow>>(
      pool, [token_hash = std::move(token_hash), now](Connection& c) {
        return in_context(
            fetch_optional<RefreshTokenRow>(
                c, "SELECT * FROM refresh_tokens WHERE token_hash = ? AND revoked = 0 AND expires_at >= ?",
                token_hash, now),
            "fetching valid refresh token");
      });
}

Task<bool> revoke_refresh_token(Pool& pool, std::string token_hash) {
  return on_pool<bool>(pool, [token_hash = std::move(token_hash)](Connection& c) -> Result<bool> {
    auto changed = in_context(execute(c, kRevokeRefreshToken, token_hash), "revoking refresh token");
    if (!changed) return sablewick::unexpected(std::move(changed).error());
    return *changed == 1;
  });
}

// ---- Token pairs ----

Task<PairWrite> redeem_authorization_code(Pool& pool, std::string code_hash, std::int64_t now,
                                          NewTokenPair pair) {
  return on_pool<PairWrite>(pool,
                            [code_hash = std::move(code_hash), now, pair = std::move(pair)](Connection& c) {
                              return write_token_pair(c, pair, std::nullopt, "consuming authorization code",
                                                      kConsumeCode, code_hash, now);
                            });
}

Task<PairWrite> rotate_refresh_token(Pool& pool, std::string rotated_from, NewTokenPair pair) {
  // The conditional revocation is the guard against concurrent rotations: the lookup that found
  // the token ran before the transaction, so only the rotation whose revocation changed the row
  // stores a pair.
  return on_pool<PairWrite>(pool, [rotated_from = std::optional<std::string>(std::move(rotated_from)),
                                   pair = std::move(pair)](Connection& c) {
    return write_token_pair(c, pair, rotated_from, "revoking refresh token", kRevokeRefreshToken,
                            *rotated_from);
  });
}

// ---- Settings ----

Task<std::vector<SettingRow>> list_settings(Pool& pool) {
  return on_pool<std::vector<SettingRow>>(pool, [](Connection& c) {
    return in_context(fetch_all<SettingRow>(c, "SELECT key, value FROM settings ORDER BY key"),
                      "listing settings");
  });
}

Task<void> set_setting(Pool& pool, std::string key, std::string value) {
  return on_pool<void>(pool, [key = std::move(key), value = std::move(value)](Connection& c) {
    return done(execute(c,
                        "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET "
                        "value = excluded.value",
                        key, value),
                "setting setting");
  });
}

// ---- Allowlist ----

Task<std::vector<AllowlistRow>> list_allowlist(Pool& pool) {
  return on_pool<std::vector<AllowlistRow>>(pool, [](Connection& c) {
    return in_context(fetch_all<AllowlistRow>(c, "SELECT * FROM allowlist ORDER BY created_at DESC"),
                      "listing allowlist");
  });
}

Task<void> add_allowlist_entry(Pool& pool, std::string entry, std::optional<std::string> added_by) {
  return on_pool<void>(pool, [entry = std::move(entry), added_by = std::move(added_by)](Connection& c) {
    return done(execute(c,
                        "INSERT INTO allowlist (hub_login_or_email, added_by, created_at) VALUES (?, ?, ?) "
                        "ON CONFLICT(hub_login_or_email) DO UPDATE SET added_by = excluded.added_by",
                        entry, added_by, now_unix()),
                "adding allowlist entry");
  });
}

Task<void> remove_allowlist_entry(Pool& pool, std::string entry) {
  return on_pool<void>(pool, [entry = std::move(entry)](Connection& c) {
    return done(execute(c, "DELETE FROM allowlist WHERE hub_login_or_email = ?", entry),
                "removing allowlist entry");
  });
}

Task<bool> is_allowlisted(Pool& pool, std::string entry) {
  return on_pool<bool>(pool, [entry = std::move(entry)](Connection& c) -> Result<bool> {
    const auto check = [&]() -> Result<bool> {
      auto stmt = prepared(c, "SELECT 1 FROM allowlist WHERE hub_login_or_email = ?", entry);
      if (!stmt) return sablewick::unexpected(std::move(stmt).error());
      return stmt->step();
    };
    return in_context(check(), "checking allowlist");
  });
}

}  // namespace vantorel::db
