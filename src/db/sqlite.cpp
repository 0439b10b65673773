#include "db/sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "db/migrations_embedded.hpp"
#include "crypto/crypto.hpp"

namespace vantorel::db {

namespace {

using sablewick::Error;

// How long a connection waits for another one's write lock before it gives up.
constexpr int kBusyTimeoutMs = 5000;

// SQLite counts every allocation in process-wide statistics under one mutex; the pool's
// connections, each on a thread of its own, would all meet there (under load most of their time
// went to waiting for it). Nothing reads the statistics, so they are switched off, before SQLite
// is first used.
void switch_memory_statistics_off() {
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)configured;
}

// Creates a missing database file readable and writable by its owner only. SQLite itself would
// create it with what the umask leaves of 0644, and it gives the WAL and shared-memory files
// the mode of the database file: the file holds sealed Hub tokens and the digests of live
// tokens, so all three are the owner's alone. A file that exists already keeps the mode its
// owner chose. A file that cannot be created here is left to SQLite, which reports why.
void create_owner_only(const std::string& filename) {
  const int fd = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Whatever the umask took away from 0600 (SQLite could not write a file it may not write).
  (void)::fchmod(fd, 0600);
  ::close(fd);
}

Result<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) {
      return sablewick::unexpected(Error("incomplete percent escape in the database path"));
    }
    const int hi = hex(s[i + 1]);
    const int lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return sablewick::unexpected(Error("invalid percent escape in the database path"));
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

Result<SqliteOptions> parse_sqlite_url(std::string_view url) {
  constexpr std::string_view kScheme = "sqlite:";
  if (url.substr(0, kScheme.size()) != kScheme) {
    return sablewick::unexpected(Error("the URL does not start with \"sqlite:\""));
  }
  std::string_view rest = url.substr(kScheme.size());
  if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
  std::string_view query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  SqliteOptions options;
  auto path = percent_decode(rest);
  if (!path) return sablewick::unexpected(std::move(path).error());
  if (path->empty()) return sablewick::unexpected(Error("the URL names no database file"));
  // SQLite reads the name up to its first NUL: "%00" would open another file than the one named,
  // or (with nothing before it) a private temporary database that vanishes at exit.
  if (path->find('\0') != std::string::npos) {
    return sablewick::unexpected(Error("the database path holds a NUL byte"));
  }
  options.filename = std::move(path).value();
  options.in_memory = options.filename == ":memory:";

  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (key != "mode") {
      return sablewick::unexpected(Error("unknown query parameter `" + std::string(key) + "` in SQLite URL"));
    }
    if (value == "ro") {
      options.read_only = true;
    } else if (value == "rw") {
      options.read_only = false;
    } else if (value == "rwc") {
      options.create_if_missing = true;
    } else if (value == "memory") {
      options.in_memory = true;
    } else {
      return sablewick::unexpected(
          Error("unknown value `" + std::string(value) + "` for `mode` in SQLite URL"));
    }
  }
  return options;
}

// ---- Connection ----

Result<std::unique_ptr<Connection>> Connection::open(const SqliteOptions& options) {
  switch_memory_statistics_off();
  int flags = SQLITE_OPEN_NOMUTEX;
  flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (options.create_if_missing && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  std::string filename = options.in_memory ? std::string(":memory:") : options.filename;
  // A plain path that happens to begin with "file:" must not be taken for an SQLite URI.
  if (!options.in_memory && filename.rfind("file:", 0) == 0) filename = "./" + filename;
  if (!options.in_memory && !options.read_only && options.create_if_missing) create_owner_only(filename);

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(filename.c_str(), &raw, flags, nullptr);
  std::unique_ptr<Connection> conn(new Connection(raw));
  if (rc != SQLITE_OK) {
    if (raw == nullptr) return sablewick::unexpected(Error(sqlite3_errstr(rc)));
    return sablewick::unexpected(conn->error(rc));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (options.foreign_keys) {
    if (auto r = conn->exec("PRAGMA foreign_keys = ON"); !r)
      return sablewick::unexpected(std::move(r).error());
  }
  // Readers then never wait for a writer, which keeps the pool's connections out of each
  // other's way; the mode is stored in the file, so every later connection shares it.
  if (!options.in_memory && !options.read_only) {
    if (auto r = conn->exec("PRAGMA journal_mode = WAL"); !r)
      return sablewick::unexpected(std::move(r).error());
  }
  return conn;
}

Connection::~Connection() {
  for (const auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Error Connection::error(int code) const {
  std::string text = "SQLite error " + std::to_string(code) + ": ";
  text += db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  return Error(std::move(text));
}

Result<void> Connection::exec(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text =
      "SQLite error " + std::to_string(rc) + ": " + (message != nullptr ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return sablewick::unexpected(Error(std::move(text)));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  const auto found = kept_.find(sql);
  if (found != kept_.end() && !found->second.in_use) {
    found->second.in_use = true;
    return Statement(*this, found->second.stmt, &found->second.in_use);
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return sablewick::unexpected(error(rc));
  // A text whose kept statement is in use (a statement run while another of the same text is
  // open) gets one of its own for this once.
  if (found != kept_.end() || kept_.size() >= kMostKept) return Statement(*this, stmt);
  Kept& kept = kept_.emplace(std::string(sql), Kept{stmt, true}).first->second;
  return Statement(*this, stmt, &kept.in_use);
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : conn_(other.conn_), stmt_(other.stmt_), kept_(other.kept_) {
  other.stmt_ = nullptr;
  other.kept_ = nullptr;
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (kept_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Back to the connection, ready for its next use: no row pending (which would hold a read
  // transaction open), no value bound.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  *kept_ = false;
}

namespace {
Result<void> bound(Connection& conn, int rc) {
  if (rc == SQLITE_OK) return {};
  return sablewick::unexpected(conn.error(rc));
}
}  // namespace

Result<void> Statement::bind(int index, std::int64_t value) {
  return bound(*conn_, sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, std::string_view text) {
  return bound(*conn_,
               sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, std::span<const std::uint8_t> blob) {
  // A zero-length blob must still be a blob, not NULL, so the pointer may not be null.
  static const std::uint8_t kEmpty = 0;
  const void* data = blob.empty() ? &kEmpty : blob.data();
  return bound(*conn_, sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind(int index, std::nullopt_t) {
  return bound(*conn_, sqlite3_bind_null(stmt_, index));
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sablewick::unexpected(conn_->error(rc));
}

std::optional<int> Statement::column_index(std::string_view name) const {
  const int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    if (column != nullptr && name == column) return i;
  }
  return std::nullopt;
}

bool Statement::is_null(int index) const {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

Error Statement::type_error(int index, const char* expected) const {
  const char* found = "unknown";
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      found = "INTEGER";
      break;
    case SQLITE_FLOAT:
      found = "REAL";
      break;
    case SQLITE_TEXT:
      found = "TEXT";
      break;
    case SQLITE_BLOB:
      found = "BLOB";
      break;
    case SQLITE_NULL:
      found = "NULL";
      break;
  }
  const char* name = sqlite3_column_name(stmt_, index);
  return Error(std::string("column `") + (name != nullptr ? name : "?") + "`: expected " + expected +
               ", found " + found);
}

Result<std::int64_t> Statement::read_int(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER)
    return sablewick::unexpected(type_error(index, "INTEGER"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::string> Statement::read_text(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT)
    return sablewick::unexpected(type_error(index, "TEXT"));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  return std::string(text != nullptr ? text : "", static_cast<std::size_t>(size));
}

Result<Bytes> Statement::read_blob(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_BLOB)
    return sablewick::unexpected(type_error(index, "BLOB"));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr || size == 0) return Bytes{};
  return Bytes(data, data + size);
}

// ---- Pool ----

Result<std::unique_ptr<Pool>> Pool::open(const SqliteOptions& options, std::size_t size) {
  std::unique_ptr<Pool> pool(new Pool());
  if (options.in_memory || size == 0) size = 1;
  for (std::size_t i = 0; i < size; ++i) {
    auto conn = Connection::open(options);
    if (!conn) return sablewick::unexpected(std::move(conn).error());
    pool->connections_.push_back(std::move(conn).value());
  }
  return pool;
}

Result<void> Pool::with_first_connection(const std::function<Result<void>(Connection&)>& fn) {
  return fn(*connections_.front());
}

void Pool::start() {
  for (auto& conn : connections_) {
    sleepers_.push_back(std::make_unique<Sleeper>());
    threads_.emplace_back([this, c = conn.get(), s = sleepers_.back().get()] { work(*c, *s); });
  }
}

Pool::~Pool() {
  std::vector<Sleeper*> asleep;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    asleep.swap(idle_);
  }
  for (Sleeper* s : asleep) s->wake.release();
  for (auto& t : threads_) t.join();
  // Work queued on a pool that never started still gets its connection, so that no caller
  // waits for ever.
  while (!queue_.empty()) {
    queue_.front()->run(*connections_.front());
    queue_.pop_front();
  }
}

void Pool::submit(std::unique_ptr<Job> job) {
  Sleeper* wake = nullptr;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (!idle_.empty()) {
      wake = idle_.back();
      idle_.pop_back();
    }
  }
  if (wake != nullptr) wake->wake.release();
}

void Pool::work(Connection& conn, Sleeper& sleeper) {
  while (true) {
    std::unique_ptr<Job> job;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) {
        job = std::move(queue_.front());
        queue_.pop_front();
      } else if (stopping_) {
        return;  // nothing is left to do
      } else {
        idle_.push_back(&sleeper);
      }
    }
    if (job) {
      job->run(conn);
    } else {
      // Released once, by the submit that took this thread off the idle list, or by the
      // destructor; either way the queue is looked at again.
      sleeper.wake.acquire();
    }
  }
}

// ---- Migrations ----

std::span<const Migration> embedded_migrations() {
  return kEmbeddedMigrations;
}

namespace {

Result<void> apply_one(Connection& conn, const Migration& m, const std::string& checksum) {
  auto select = conn.prepare("SELECT checksum FROM _vtr_migrations WHERE version = ?");
  if (!select) return sablewick::unexpected(std::move(select).error());
  if (auto r = select->bind_all(m.version); !r) return r;
  auto row = select->step();
  if (!row) return sablewick::unexpected(std::move(row).error());
  if (*row) {
    auto recorded = select->read_text(0);
    if (!recorded) return sablewick::unexpected(std::move(recorded).error());
    if (*recorded != checksum) {
      return sablewick::unexpected(Error("migration " + std::to_string(m.version) + " (" +
                                         std::string(m.description) +
                                         ") was applied with different contents"));
    }
    return {};
  }
  if (auto r = conn.exec(std::string(m.sql)); !r) {
    return sablewick::unexpected(std::move(r).error().context(
        "applying migration " + std::to_string(m.version) + " (" + std::string(m.description) + ")"));
  }
  auto insert = conn.prepare(
      "INSERT INTO _vtr_migrations (version, description, installed_on, checksum) VALUES (?, ?, ?, ?)");
  if (!insert) return sablewick::unexpected(std::move(insert).error());
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  if (auto r = insert->bind_all(m.version, m.description, now, checksum); !r) return r;
  if (auto r = insert->step(); !r) return sablewick::unexpected(std::move(r).error());
  return {};
}

}  // namespace

Result<void> run_migrations(Connection& conn, std::span<const Migration> migrations) {
  if (auto r = conn.exec("CREATE TABLE IF NOT EXISTS _vtr_migrations ("
                         "version INTEGER PRIMARY KEY, description TEXT NOT NULL, "
                         "installed_on INTEGER NOT NULL, checksum TEXT NOT NULL)");
      !r) {
    return r;
  }
  for (const Migration& m : migrations) {
    const std::string checksum = crypto::sha256_hex(m.sql);
    // IMMEDIATE takes the write lock before the check, so two processes starting on one file
    // cannot both decide to apply the same migration.
    if (auto r = conn.exec("BEGIN IMMEDIATE"); !r) return r;
    if (auto r = apply_one(conn, m, checksum); !r) {
      (void)conn.exec("ROLLBACK");
      return r;
    }
    if (auto r = conn.exec("COMMIT"); !r) {
      (void)conn.exec("ROLLBACK");
      return r;
    }
  }
  return {};
}

}  // namespace vantorel::db
