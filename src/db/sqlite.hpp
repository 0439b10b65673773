// A thin layer over the SQLite C API: `sqlite:` URLs, connections set up the way the store
// needs them (foreign keys enforced, a busy time-out), prepared statements with positional
// parameters, and a small pool whose connections each live on a thread of their own, so that
// blocking database work never runs on the threads that serve requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vantorel::db {

template <class T>
using Result = sablewick::Expected<T, sablewick::Error>;
using Bytes = std::vector<std::uint8_t>;

// Where and how to open the database, as read from an `sqlite:` URL.
struct SqliteOptions {
  std::string filename;  // a file path, or ":memory:"
  bool in_memory = false;
  bool read_only = false;
  bool create_if_missing = false;
  bool foreign_keys = true;
};

// Accepts "sqlite://PATH", "sqlite:PATH" and ":memory:" in place of PATH (percent escapes in the
// path are decoded), with an optional query of `mode` = ro, rw, rwc or memory.
Result<SqliteOptions> parse_sqlite_url(std::string_view url);

class Statement;

// One open database connection. Not shared between threads at the same time.
//
// It keeps the statements it prepares, by their SQL text, and hands the same one out again once
// the last user is done with it: the store's statements are a fixed set of texts run again and
// again, and parsing and planning one anew cost more than running it.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const SqliteOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one or more statements without parameters (schema scripts, transaction control).
  Result<void> exec(const std::string& sql);
  // A statement of `sql`, reset and with nothing bound: the kept one when it is free, else a new
  // one (kept for next time while there is room).
  Result<Statement> prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
  std::int64_t changes() const;
  sqlite3* handle() const { return db_; }

  // The error SQLite reports for `code` on this connection.
  sablewick::Error error(int code) const;

 private:
  friend class Statement;
  // A kept statement, and whether a Statement has it now.
  struct Kept {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // More distinct texts than the store has are not kept (the map's size stays bounded whatever
  // is prepared).
  static constexpr std::size_t kMostKept = 128;

  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::unordered_map<std::string, Kept, TextHash, std::equal_to<>> kept_;
};

// A prepared statement. Values are bound by position (1-based), rows read by column name.
class Statement {
 public:
  // `kept`: the connection's flag of a kept statement, which this one gives back when it ends
  // instead of finalizing it.
  Statement(Connection& conn, sqlite3_stmt* stmt, bool* kept = nullptr) : conn_(&conn), stmt_(stmt), kept_(kept) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, std::span<const std::uint8_t> blob);
  Result<void> bind(int index, const Bytes& blob) { return bind(index, std::span<const std::uint8_t>(blob)); }
  Result<void> bind(int index, std::nullopt_t);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, std::nullopt);
    return bind(index, *value);
  }
  // Binds every argument in order, from position 1.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    Result<void> result;
    int index = 0;
    (void)(static_cast<bool>(result = bind(++index, args)) && ...);  // stops at the first failure
    return result;
  }

  // Advances to the next row: true when a row is available, false when the statement is done.
  Result<bool> step();

  // Column access on the current row. The typed readers refuse a value of another type
  // (NULL included), naming the column.
  std::optional<int> column_index(std::string_view name) const;
  bool is_null(int index) const;
  Result<std::int64_t> read_int(int index) const;
  Result<std::string> read_text(int index) const;
  Result<Bytes> read_blob(int index) const;

 private:
  sablewick::Error type_error(int index, const char* expected) const;
  Connection* conn_;
  sqlite3_stmt* stmt_;
  bool* kept_;
};

// A fixed set of connections, each owned by its own thread. Work is queued and taken by the
// next idle connection; a transaction is one piece of work, so it stays on one connection.
//
// Each thread sleeps on a semaphore of its own, and a submit wakes one sleeping thread only when
// there is one: while every thread is busy, new work waits in the queue and the next thread to
// finish takes it without a wake-up. (A condition variable shared by all threads made each submit
// a signal, and under load the submitting worker threads blocked inside the signal itself,
// waiting for the condition variable's internal lock.)
class Pool {
 public:
  class Job {
   public:
    virtual ~Job() = default;
    virtual void run(Connection& conn) = 0;
  };

  // Opens `size` connections at once (one for an in-memory database, which a second
  // connection would not see), so a missing database file is created here.
  static Result<std::unique_ptr<Pool>> open(const SqliteOptions& options, std::size_t size);
  ~Pool();  // finishes the queued work, then stops the threads
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `fn` once on the first connection before the threads take work (schema migration).
  Result<void> with_first_connection(const std::function<Result<void>(Connection&)>& fn);
  void start();
  void submit(std::unique_ptr<Job> job);
  std::size_t size() const { return connections_.size(); }

 private:
  struct Sleeper {
    std::binary_semaphore wake{0};
  };

  Pool() = default;
  void work(Connection& conn, Sleeper& sleeper);

  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<std::unique_ptr<Sleeper>> sleepers_;  // one per connection thread
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Job>> queue_;  // under mutex_
  std::vector<Sleeper*> idle_;              // under mutex_: threads asleep with nothing to do
  bool stopping_ = false;                   // under mutex_
};

// The schema migrations compiled into the program, oldest first.
struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
};
std::span<const Migration> embedded_migrations();

// Applies every migration not yet recorded in the bookkeeping table `_vtr_migrations`, each in a
// transaction of its own together with its record. An applied migration whose text has
// changed since is an error rather than being silently skipped.
Result<void> run_migrations(Connection& conn, std::span<const Migration> migrations);

}  // namespace vantorel::db
