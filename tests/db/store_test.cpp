/*
 * Exercises the SQLite store through its pool: URL parsing, migrations, file modes, threading, and
 * the single-use and all-or-nothing rules of the token tables. Each fixture test gets a database
 * file of its own, in a directory named by process id and test name. `wait` drives each store
 * coroutine to completion on a private io_context. A side connection on the same file reads rows
 * back or makes changes the store never makes, such as back-dating rows or adding triggers that
 * abort one statement, after which the tests check that nothing else of that transaction remains.
 */
#include "db/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace vantorel;
using db::Pool;

// Runs one store coroutine to completion on a private io_context of the calling thread.
template <class T>
T wait(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  // An exception from the coroutine is rethrown by the completion handler and so leaves io.run(),
  // ending the test instead of returning an empty `out`.
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return std::move(*out);
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests out of each other's
    // files. remove_all first clears whatever an aborted earlier run left behind.
    dir_ = fs::temp_directory_path() / ("vtr-store-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "state.db").string();
    auto pool = db::open_pool("sqlite://" + path_);
    ASSERT_TRUE(pool) << pool.error().report();
    pool_ = std::move(pool).value();
  }
  void TearDown() override {
    // The pool's connections are closed before their files are removed.
    pool_.reset();
    fs::remove_all(dir_);
  }

  // A connection of the test's own, beside the pool, for checks and for changes the store
  // itself never makes.
  std::unique_ptr<db::Connection> side_connection() {
    db::SqliteOptions options;
    options.filename = path_;
    auto conn = db::Connection::open(options);
    EXPECT_TRUE(conn);
    return std::move(conn).value();
  }
  // Opens a fresh side connection and returns the integer in the first column of the first row,
  // which suits the COUNT and SUM queries below.
  std::int64_t count(const std::string& sql) {
    auto conn = side_connection();
    auto stmt = conn->prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message();
    EXPECT_TRUE(*stmt->step());
    return *stmt->read_int(0);
  }

  std::int64_t make_user(const std::string& hub_id) {
    // A non-admin user with no email or display name; the store starts it as "active".
    auto user = wait(db::upsert_local_user(*pool_, hub_id, std::nullopt, std::nullopt, false));
    EXPECT_TRUE(user) << user.error().report();
    return user->id;
  }
  void make_client(const std::string& client_id) {
    // Each fixture client has one redirect URI, stored as the JSON text shown, and no secret hash.
    ASSERT_TRUE(wait(db::insert_oauth_client(*pool_, client_id, std::nullopt, R"(["http://127.0.0.1/cb"])",
                                             "cli", std::nullopt)));
  }

  fs::path dir_;
  std::string path_;
  std::shared_ptr<Pool> pool_;
};

// Expects eight tables, eight idx_ indexes and two recorded migrations. The reopening by the short
// "sqlite:" form then runs no migration again and still finds the setting written before it.
TEST_F(StoreTest, MigrationCreatesSchemaOnceAndSecondOpenIsANoOp) {
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('users', 'hub_tokens', "
            "'oauth_clients', 'authorization_codes', 'access_tokens', 'refresh_tokens', 'settings', "
            "'allowlist')"),
      8);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 8);
  EXPECT_EQ(count("SELECT COUNT(*) FROM _vtr_migrations WHERE version = 1 AND description = 'initial'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM _vtr_migrations WHERE version = 2 AND description = "
                  "'client_id_indexes'"),
            1);

  ASSERT_TRUE(wait(db::set_setting(*pool_, "k", "v")));
  // The first pool closes before the second opens, so the reopening sees the finished database.
  pool_.reset();
  auto again = db::open_pool("sqlite:" + path_);
  ASSERT_TRUE(again) << again.error().report();
  EXPECT_EQ(count("SELECT COUNT(*) FROM _vtr_migrations"), 2);
  auto settings = wait(db::list_settings(**again));
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->size(), 1u);
  EXPECT_EQ((*settings)[0].value, "v");
}

// Migrations are recorded with a checksum. Once a stored checksum no longer matches, opening fails
// under the phrase "running SQLite migrations" instead of going on.
TEST_F(StoreTest, ChangedMigrationTextIsRefused) {
  pool_.reset();
  side_connection()->exec("UPDATE _vtr_migrations SET checksum = 'x'").value();
  auto again = db::open_pool("sqlite://" + path_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "running SQLite migrations");
}

// Only sqlite URLs are taken. A refused URL is quoted whole in the message, with the parser's
// reason as its single cause.
TEST(StoreOpen, UrlForms) {
  auto bad = db::open_pool("postgres://x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid SQLite URL: postgres://x");
  EXPECT_EQ(bad.error().causes().size(), 1u);

  // Each of these is refused: the query key journal, and %00 in the path, which would decode to a
  // NUL byte.
  for (const std::string url : {"sqlite://x.db?journal=wal", "sqlite://%00", "sqlite:%00",
                                 "sqlite:///nonexistent-dir-vtr/x.db%00.bak", "sqlite:///tmp/%00x.db?mode=rwc"}) {
    auto refused = db::open_pool(url);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().message(), "invalid SQLite URL: " + url);
  }

  // An in-memory database gets one connection, because each SQLite connection to ":memory:" would
  // have a database of its own; so the entry added next is found by the following call.
  auto memory = db::open_pool("sqlite::memory:");
  ASSERT_TRUE(memory) << memory.error().report();
  EXPECT_EQ((*memory)->size(), 1u);
  ASSERT_TRUE(wait(db::add_allowlist_entry(**memory, "alice", std::nullopt)));
  EXPECT_TRUE(*wait(db::is_allowlisted(**memory, "alice")));

  // The URL itself is valid; the missing directory shows only when the file is opened, so the
  // error carries the pool's phrase.
  auto missing_dir = db::open_pool("sqlite:///nonexistent-dir-vtr/x.db");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().message(), "opening SQLite pool");

  // Percent escapes in the path are decoded, and mode=ro marks the database read-only. Two slashes
  // lead a relative filename, three an absolute one.
  const auto parsed = db::parse_sqlite_url("sqlite://my%20dir/a.db?mode=ro");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->filename, "my dir/a.db");
  EXPECT_TRUE(parsed->read_only);
  EXPECT_EQ(db::parse_sqlite_url("sqlite://vantorel.db")->filename, "vantorel.db");
  EXPECT_EQ(db::parse_sqlite_url("sqlite:///var/lib/v.db")->filename, "/var/lib/v.db");
}

// A connection hands a statement out again by its text: reset, with nothing left bound, and a
// second one of the same text while the first is still open.
TEST(SqliteConnection, KeepsStatementsByText) {
  auto parsed = db::parse_sqlite_url("sqlite::memory:");
  ASSERT_TRUE(parsed);
  auto opened = db::Connection::open(*parsed);
  ASSERT_TRUE(opened) << opened.error().report();
  db::Connection& conn = **opened;
  conn.exec("CREATE TABLE t (a INTEGER, b INTEGER)").value();
  const std::string insert = "INSERT INTO t VALUES (?, ?)";
  const std::string select = "SELECT a, b FROM t ORDER BY a";
  {
    auto first = conn.prepare(insert);
    first->bind_all(std::int64_t{1}, std::int64_t{10}).value();
    // An INSERT returns no row, so step reports false.
    EXPECT_FALSE(*first->step());
  }
  {
    auto again = conn.prepare(insert);
    again->bind(1, std::int64_t{2}).value();  // b left unbound: NULL, not the last use's 10
    EXPECT_FALSE(*again->step());
  }
  {
    auto outer = conn.prepare(select);
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(*outer->read_int(0), 1);
    auto inner = conn.prepare(select);  // the kept one is in use
    ASSERT_TRUE(*inner->step());
    EXPECT_EQ(*inner->read_int(0), 1);
    EXPECT_EQ(*inner->read_int(1), 10);
    // The second row was inserted with b unbound, and b reads back NULL.
    ASSERT_TRUE(*inner->step());
    EXPECT_TRUE(inner->is_null(1));
    // The outer statement kept its own position and goes on to a = 2.
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(*outer->read_int(0), 2);
  }
  // Left with a row pending, then taken again: it starts from the first row.
  { ASSERT_TRUE(*conn.prepare(select)->step()); }
  {
    auto fresh = conn.prepare(select);
    ASSERT_TRUE(*fresh->step());
    EXPECT_EQ(*fresh->read_int(0), 1);
  }
  // A change of the schema under a kept statement is picked up.
  { ASSERT_TRUE(*conn.prepare("SELECT * FROM t ORDER BY a")->step()); }
  // The default 7 fills the new column c for the rows already in the table.
  conn.exec("ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 7").value();
  auto widened = conn.prepare("SELECT * FROM t ORDER BY a");
  ASSERT_TRUE(*widened->step());
  // After the ALTER, the kept text's "*" covers c, found at index 2 with its default.
  EXPECT_EQ(widened->column_index("c"), 2);
  EXPECT_EQ(*widened->read_int(2), 7);
}

// The store holds sealed Hub tokens and the hashes of live tokens: a database it creates is the
// owner's alone, with its WAL and shared-memory files, whatever the umask lets others read. A
// file that exists already keeps the mode its owner gave it.
TEST(StoreOpen, CreatedFilesAreReadableByTheOwnerOnly) {
  vtr::test::TempDir dir;
  // With a 022 umask alone, new files would get 0644, so 0600 on them can only come from the
  // store.
  const mode_t old_umask = ::umask(022);
  const std::string created = dir.file("new.db");
  const std::string existing = dir.file("old.db");
  { std::ofstream touch(existing); }
  // The existing file starts at 0644 and must keep it after the store opens it.
  fs::permissions(existing, static_cast<fs::perms>(0644));
  auto pool = db::open_pool("sqlite://" + created);
  auto old_pool = db::open_pool("sqlite://" + existing);
  ::umask(old_umask);
  // The umask is restored before any assertion can end the test early.
  ASSERT_TRUE(pool) << pool.error().report();
  ASSERT_TRUE(old_pool) << old_pool.error().report();
  // A write makes SQLite create the -wal and -shm files whose modes are checked next.
  ASSERT_TRUE(wait(db::set_setting(**pool, "k", "v")));

  const auto mode = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  };
  for (const std::string suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode(created + suffix), 0600u) << suffix;
  EXPECT_EQ(mode(existing), 0644u);
}

// After the co_await, the coroutine must run on the thread running `io`, not on the pool thread
// that ran the query.
TEST_F(StoreTest, ResumesOnTheCallersThread) {
  asio::io_context io;
  std::thread::id after;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        (void)co_await db::list_settings(*pool_);
        after = std::this_thread::get_id();
      },
      asio::detached);
  io.run();
  EXPECT_EQ(after, std::this_thread::get_id());
}

// Every job runs once, whether it finds a connection thread asleep or all of them busy, from
// many submitting threads at once; and a pool whose threads are all asleep stops at once.
TEST(StorePool, EveryJobRunsOnceUnderConcurrentSubmits) {
  // Each job adds one to a counter shared by every job of the test, held by reference.
  struct Count : Pool::Job {
    explicit Count(std::atomic<int>& n) : n(n) {}
    void run(db::Connection&) override { n.fetch_add(1); }
    std::atomic<int>& n;
  };
  const vtr::test::TempDir dir;
  db::SqliteOptions options;
  options.filename = (dir.path() / "pool.db").string();
  options.create_if_missing = true;
  // The same load runs against a one-thread pool and a three-thread pool.
  for (const std::size_t size : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(size);
    auto pool = Pool::open(options, size);
    ASSERT_TRUE(pool) << pool.error().report();
    (*pool)->start();
    std::atomic<int> ran{0};
    // Four threads of 5000 jobs make 20000 jobs a round, 40000 over both rounds.
    constexpr int kThreads = 4;
    constexpr int kJobsEach = 5000;
    for (int round = 0; round < 2; ++round) {  // the second round finds every thread asleep
      std::vector<std::thread> submitters;
      for (int t = 0; t < kThreads; ++t)
        submitters.emplace_back([&] {
          for (int j = 0; j < kJobsEach; ++j) (*pool)->submit(std::make_unique<Count>(ran));
        });
      for (auto& t : submitters) t.join();
      while (ran.load() < (round + 1) * kThreads * kJobsEach) std::this_thread::yield();
      // The pause lets every connection thread fall idle, so the next round's submits have to wake
      // them.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ran.load(), 2 * kThreads * kJobsEach);
    pool->reset();  // joins threads that are asleep
  }
}

// The caller's context may be stopped and destroyed as soon as the result is in: the operation
// holds nothing of it any more by then (its hold on the context is let go on that context's own
// thread, not later on the pool's).
TEST_F(StoreTest, CallersContextMayEndRightAfterTheResult) {
  // Each of 500 rounds stops its fresh io_context from inside the coroutine and destroys it at
  // once. Anything the store operation still held of it would then touch a destroyed context.
  for (int i = 0; i < 500; ++i) {
    auto io = std::make_unique<asio::io_context>();
    bool done = false;
    asio::co_spawn(
        *io,
        [&]() -> asio::awaitable<void> {
          (void)co_await db::get_local_user(*pool_, 1);
          done = true;
          io->stop();
        },
        asio::detached);
    io->run();
    io.reset();
    ASSERT_TRUE(done);
  }
}

// A second upsert of "hub-1" keeps the id, the disabled status and the back-dated created_at of
// 100. It takes the email, display name and admin flag from its arguments, a null email included.
TEST_F(StoreTest, UpsertUserKeepsStatusIdAndCreationTime) {
  auto first = wait(db::upsert_local_user(*pool_, "hub-1", "a@x", "A", false));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, "active");
  ASSERT_TRUE(wait(db::disable_user_and_revoke(*pool_, first->id)));
  side_connection()->exec("UPDATE users SET created_at = 100").value();

  auto second = wait(db::upsert_local_user(*pool_, "hub-1", std::nullopt, "B", true));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->status, "disabled");
  EXPECT_EQ(second->created_at, 100);
  EXPECT_EQ(second->email, std::nullopt);
  EXPECT_EQ(second->display_name, "B");
  EXPECT_TRUE(second->is_admin);

  auto by_id = wait(db::get_local_user(*pool_, first->id));
  ASSERT_TRUE(by_id && *by_id);
  EXPECT_EQ((*by_id)->hub_user_id, "hub-1");
  // An unknown id yields an empty result, not an error.
  EXPECT_EQ(*wait(db::get_local_user(*pool_, 999)), std::nullopt);
}

// created_at 9 puts a first. b and c share 5, and the higher id, c's, comes before b's.
TEST_F(StoreTest, UsersListNewestFirstThenHigherId) {
  const auto a = make_user("a");
  const auto b = make_user("b");
  const auto c = make_user("c");
  side_connection()
      ->exec("UPDATE users SET created_at = 5; UPDATE users SET created_at = 9 WHERE hub_user_id = 'a'")
      .value();
  auto users = wait(db::list_local_users(*pool_));
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 3u);
  EXPECT_EQ((*users)[0].id, a);
  EXPECT_EQ((*users)[1].id, c);
  EXPECT_EQ((*users)[2].id, b);
}

TEST_F(StoreTest, UndecodableColumnFailsUnderTheOperationsPhrase) {
  const auto id = make_user("a");
  // ignore_check_constraints lets the text 'soon' into an integer column, which the store then
  // cannot decode.
  side_connection()
      ->exec("PRAGMA ignore_check_constraints = 1; UPDATE users SET created_at = 'soon'")
      .value();
  auto r = wait(db::get_local_user(*pool_, id));
  ASSERT_FALSE(r);
  // The caller sees the operation's phrase; the column and both types are in its single cause.
  EXPECT_EQ(r.error().message(), "fetching user by id");
  EXPECT_EQ(r.error().causes(),
            std::vector<std::string>{"column `created_at`: expected INTEGER, found TEXT"});
}

// Both codes expire at 1000. h1 is consumed at 1000, its last valid second, and never again; h2 is
// refused at 1001. An unknown code gives false, not an error.
TEST_F(StoreTest, AuthorizationCodeIsConsumedOnceAndOnlyBeforeExpiry) {
  const auto user = make_user("u");
  make_client("c1");
  for (const char* code : {"h1", "h2"}) {
    ASSERT_TRUE(wait(db::insert_authorization_code(*pool_, code, "c1", user, "http://127.0.0.1/cb", "chal",
                                                   std::nullopt, 1000)));
  }
  EXPECT_TRUE(*wait(db::consume_authorization_code(*pool_, "h1", 1000)));  // valid in its last second
  EXPECT_FALSE(*wait(db::consume_authorization_code(*pool_, "h1", 1000)));
  EXPECT_FALSE(*wait(db::consume_authorization_code(*pool_, "h2", 1001)));
  EXPECT_FALSE(*wait(db::consume_authorization_code(*pool_, "unknown", 0)));

  // The consumed row is still readable and shows used. No scope was given, so scope reads back
  // empty.
  auto row = wait(db::get_authorization_code(*pool_, "h1"));
  ASSERT_TRUE(row && *row);
  EXPECT_TRUE((*row)->used);
  EXPECT_EQ((*row)->code_challenge, "chal");
  EXPECT_EQ((*row)->scope, std::nullopt);

  // No client "no-such-client" exists, so the foreign key refuses the row.
  auto orphan = wait(db::insert_authorization_code(*pool_, "h3", "no-such-client", user, "r", std::nullopt,
                                                   std::nullopt, 1000));
  ASSERT_FALSE(orphan);  // foreign keys are enforced on the pool's connections
  EXPECT_EQ(orphan.error().message(), "inserting authorization code");
}

TEST_F(StoreTest, TokenValidityAndDisableAndRevoke) {
  const auto user = make_user("u");
  const auto other = make_user("o");
  make_client("c1");
  // a1 belongs to `user` with scope offline_access, a2 to `other`; r2 records r1 as the token it
  // was rotated from.
  ASSERT_TRUE(wait(db::insert_access_token(*pool_, "a1", "c1", user, "offline_access", 1000)));
  ASSERT_TRUE(wait(db::insert_access_token(*pool_, "a2", "c1", other, std::nullopt, 1000)));
  ASSERT_TRUE(wait(db::insert_refresh_token(*pool_, "r1", "c1", user, 5000, std::nullopt)));
  ASSERT_TRUE(wait(db::insert_refresh_token(*pool_, "r2", "c1", user, 5000, "r1")));

  // Access tokens expire like codes: found at 1000, not at 1001.
  auto found = wait(db::get_valid_access_token(*pool_, "a1", 1000));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->scope, "offline_access");
  EXPECT_EQ(*wait(db::get_valid_access_token(*pool_, "a1", 1001)), std::nullopt);
  EXPECT_EQ(*wait(db::count_active_access_tokens(*pool_, user, 1000)), 1);

  // Disabling the user revokes its access and refresh tokens, so none is valid even at time 0.
  ASSERT_TRUE(wait(db::disable_user_and_revoke(*pool_, user)));
  EXPECT_EQ((*wait(db::get_local_user(*pool_, user)))->status, "disabled");
  EXPECT_EQ(*wait(db::get_valid_access_token(*pool_, "a1", 0)), std::nullopt);
  EXPECT_EQ(*wait(db::get_valid_refresh_token(*pool_, "r2", 0)), std::nullopt);
  EXPECT_EQ(*wait(db::count_active_access_tokens(*pool_, user, 0)), 0);
  EXPECT_TRUE(*wait(db::get_valid_access_token(*pool_, "a2", 0)));  // another user's token stays

  ASSERT_TRUE(wait(db::disable_user_and_revoke(*pool_, 12345)));  // unknown id: nothing changes
  // Still only the one user disabled above.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE status = 'disabled'"), 1);
}

TEST_F(StoreTest, DisableAndRevokeIsAllOrNothing) {
  const auto user = make_user("u");
  make_client("c1");
  ASSERT_TRUE(wait(db::insert_access_token(*pool_, "a1", "c1", user, std::nullopt, 1000)));
  ASSERT_TRUE(wait(db::insert_refresh_token(*pool_, "r1", "c1", user, 1000, std::nullopt)));
  // Make the last of the three updates fail.
  side_connection()
      ->exec(
          "CREATE TRIGGER refuse BEFORE UPDATE ON refresh_tokens BEGIN SELECT RAISE(ABORT, 'refused'); END")
      .value();

  // The trigger aborts the refresh-token update. The status change and the access-token revocation
  // made before it in the same call are rolled back with it.
  auto r = wait(db::disable_user_and_revoke(*pool_, user));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "revoking user refresh tokens");
  EXPECT_EQ((*wait(db::get_local_user(*pool_, user)))->status, "active");
  EXPECT_TRUE(*wait(db::get_valid_access_token(*pool_, "a1", 0)));

  // The connection that ran the failed transaction is usable again.
  side_connection()->exec("DROP TRIGGER refuse").value();
  // Twice the pool's size of writes must all succeed after the failed transaction.
  for (std::size_t i = 0; i < pool_->size() * 2; ++i) ASSERT_TRUE(wait(db::set_setting(*pool_, "k", "v")));
  // With the trigger gone, the same call completes and revokes a1.
  ASSERT_TRUE(wait(db::disable_user_and_revoke(*pool_, user)));
  EXPECT_EQ(*wait(db::get_valid_access_token(*pool_, "a1", 0)), std::nullopt);
}

TEST_F(StoreTest, DeletingAUserOrClientCascades) {
  const auto user = make_user("u");
  make_client("c1");
  const crypto::Key key{};
  ASSERT_TRUE(wait(db::upsert_hub_token(*pool_, key, user, {"at", "rt", 10, "s"})));
  ASSERT_TRUE(
      wait(db::insert_authorization_code(*pool_, "h", "c1", user, "r", std::nullopt, std::nullopt, 1)));
  ASSERT_TRUE(wait(db::insert_access_token(*pool_, "a", "c1", user, std::nullopt, 1)));
  ASSERT_TRUE(wait(db::insert_refresh_token(*pool_, "r", "c1", user, 1, std::nullopt)));

  auto conn = side_connection();
  // The side connection turns foreign keys on first, so the schema's cascades act on its deletes.
  conn->exec("PRAGMA foreign_keys = ON; DELETE FROM oauth_clients").value();
  EXPECT_EQ(
      count("SELECT (SELECT COUNT(*) FROM authorization_codes) + (SELECT COUNT(*) FROM access_tokens) + "
            "(SELECT COUNT(*) FROM refresh_tokens)"),
      0);
  // The Hub token hangs on the user, not on a client, so deleting every client leaves it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM hub_tokens"), 1);
  conn->exec("PRAGMA foreign_keys = ON; DELETE FROM users").value();
  EXPECT_EQ(count("SELECT COUNT(*) FROM hub_tokens"), 0);
}

TEST_F(StoreTest, HubTokensAreStoredSealedAndReplacedWhole) {
  const auto user = make_user("u");
  crypto::Key key{};
  key[0] = 1;
  ASSERT_TRUE(wait(db::upsert_hub_token(*pool_, key, user, {"access-1", "refresh-1", 99, "a b"})));
  auto row = wait(db::get_hub_token(*pool_, user));
  ASSERT_TRUE(row && *row);
  // Sealing adds 40 bytes, so the 8-byte "access-1" is stored as 48.
  EXPECT_EQ((*row)->access_token_enc.size(), std::string("access-1").size() + 40);
  EXPECT_EQ(*crypto::open_secret(key, (*row)->access_token_enc), "access-1");
  ASSERT_TRUE((*row)->refresh_token_enc);
  EXPECT_EQ(*crypto::open_secret(key, *(*row)->refresh_token_enc), "refresh-1");
  EXPECT_EQ((*row)->expires_at, 99);
  EXPECT_EQ((*row)->scope, "a b");
  // The plaintext appears nowhere in the stored column.
  EXPECT_EQ(count("SELECT COUNT(*) FROM hub_tokens WHERE instr(access_token_enc, 'access-1') > 0"), 0);

  // The new value has no refresh token, expiry or scope, and each of them reads back empty instead
  // of keeping the old one.
  ASSERT_TRUE(
      wait(db::upsert_hub_token(*pool_, key, user, {"access-2", std::nullopt, std::nullopt, std::nullopt})));
  row = wait(db::get_hub_token(*pool_, user));
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(*crypto::open_secret(key, (*row)->access_token_enc), "access-2");
  EXPECT_EQ((*row)->refresh_token_enc, std::nullopt);
  EXPECT_EQ((*row)->expires_at, std::nullopt);
  EXPECT_EQ(*wait(db::get_hub_token(*pool_, user + 1)), std::nullopt);
}

TEST_F(StoreTest, ClientsSettingsAndAllowlist) {
  make_client("c1");
  // A second client under an existing id is refused with the insert's phrase.
  auto dup = wait(db::insert_oauth_client(*pool_, "c1", std::nullopt, "[]", std::nullopt, std::nullopt));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "inserting oauth client");
  auto client = wait(db::get_oauth_client(*pool_, "c1"));
  ASSERT_TRUE(client && *client);
  EXPECT_EQ((*client)->redirect_uris, R"(["http://127.0.0.1/cb"])");
  EXPECT_EQ((*client)->client_secret_hash, std::nullopt);
  // Client ids match case-sensitively.
  EXPECT_EQ(*wait(db::get_oauth_client(*pool_, "C1")), std::nullopt);

  // b is written twice and keeps one row with the last value, 3; the list comes ordered by key, a
  // first.
  ASSERT_TRUE(wait(db::set_setting(*pool_, "b", "1")));
  ASSERT_TRUE(wait(db::set_setting(*pool_, "a", "2")));
  ASSERT_TRUE(wait(db::set_setting(*pool_, "b", "3")));
  auto settings = wait(db::list_settings(*pool_));
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->size(), 2u);
  EXPECT_EQ((*settings)[0].key, "a");
  EXPECT_EQ((*settings)[1].value, "3");

  ASSERT_TRUE(wait(db::add_allowlist_entry(*pool_, "alice", "admin")));
  side_connection()->exec("UPDATE allowlist SET created_at = 7").value();
  // Adding alice again keeps the single row and its created_at of 7, but sets added_by to null.
  ASSERT_TRUE(wait(db::add_allowlist_entry(*pool_, "alice", std::nullopt)));
  auto list = wait(db::list_allowlist(*pool_));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].created_at, 7);
  EXPECT_EQ((*list)[0].added_by, std::nullopt);
  EXPECT_TRUE(*wait(db::is_allowlisted(*pool_, "alice")));
  // Names match case-sensitively.
  EXPECT_FALSE(*wait(db::is_allowlisted(*pool_, "Alice")));
  ASSERT_TRUE(wait(db::remove_allowlist_entry(*pool_, "alice")));
  // Removing an absent entry succeeds as well.
  ASSERT_TRUE(wait(db::remove_allowlist_entry(*pool_, "alice")));
  EXPECT_FALSE(*wait(db::is_allowlisted(*pool_, "alice")));
}

// A grant's pair is written whole, in one transaction with the spending of its code or refresh
// token, and only for an active user; otherwise nothing of it is.
TEST_F(StoreTest, TokenPairIsWrittenWholeOrNotAtAll) {
  const auto user = make_user("u");
  const auto disabled = make_user("d");
  make_client("c1");
  // Each name gets a code and a refresh token. Those of "d" belong to the user disabled next.
  for (const auto& [name, owner] :
       {std::pair{"u", user}, std::pair{"d", disabled}, std::pair{"full", user}}) {
    ASSERT_TRUE(wait(db::insert_authorization_code(*pool_, std::string("code-") + name, "c1", owner, "r",
                                                   "chal", std::nullopt, 1000)));
    ASSERT_TRUE(
        wait(db::insert_refresh_token(*pool_, std::string("rt-") + name, "c1", owner, 5000, std::nullopt)));
  }
  side_connection()->exec("UPDATE users SET status = 'disabled' WHERE hub_user_id = 'd'").value();
  // A pair for client c1 with no scope: access token "a-<name>" valid until 2000, refresh token
  // "r-<name>" valid until 9000.
  const auto pair = [&](std::int64_t owner, const std::string& name) {
    return db::NewTokenPair{"c1", owner, std::nullopt, "a-" + name, 2000, "r-" + name, 9000};
  };
  // Adds up the stored tokens and the used and revoked flags, so any inserted token or any code or
  // refresh token spent moves the total.
  const auto rows = [&] {
    return count(
        "SELECT (SELECT COUNT(*) FROM access_tokens) + (SELECT COUNT(*) FROM refresh_tokens) + "
        "(SELECT SUM(used) FROM authorization_codes) + (SELECT SUM(revoked) FROM refresh_tokens)");
  };

  EXPECT_EQ(*wait(db::redeem_authorization_code(*pool_, "code-u", 1000, pair(user, "1"))),
            db::PairWrite::kStored);
  EXPECT_EQ(*wait(db::rotate_refresh_token(*pool_, "rt-u", pair(user, "2"))), db::PairWrite::kStored);
  // The successor pair's refresh token records rt-u as the token it replaced, and rt-u itself no
  // longer validates.
  auto successor = wait(db::get_valid_refresh_token(*pool_, "r-2", 9000));
  ASSERT_TRUE(successor && *successor);
  EXPECT_EQ((*successor)->rotated_from, "rt-u");
  EXPECT_EQ((*wait(db::get_valid_access_token(*pool_, "a-1", 2000)))->user_id, user);
  EXPECT_EQ(*wait(db::get_valid_refresh_token(*pool_, "rt-u", 0)), std::nullopt);
  EXPECT_TRUE((*wait(db::get_authorization_code(*pool_, "code-u")))->used);

  const auto before = rows();
  EXPECT_EQ(*wait(db::redeem_authorization_code(*pool_, "code-u", 1000, pair(user, "3"))),
            db::PairWrite::kSpent);
  // code-full expired at 1000, so at 1001 it counts as spent without being marked used.
  EXPECT_EQ(*wait(db::redeem_authorization_code(*pool_, "code-full", 1001, pair(user, "3"))),
            db::PairWrite::kSpent);  // expired
  EXPECT_EQ(*wait(db::rotate_refresh_token(*pool_, "rt-u", pair(user, "3"))), db::PairWrite::kSpent);
  EXPECT_EQ(*wait(db::redeem_authorization_code(*pool_, "code-d", 1000, pair(disabled, "3"))),
            db::PairWrite::kUserNotActive);
  EXPECT_EQ(*wait(db::rotate_refresh_token(*pool_, "rt-d", pair(disabled, "3"))),
            db::PairWrite::kUserNotActive);
  // None of the refused calls wrote a token or spent anything.
  EXPECT_EQ(rows(), before);

  // The last insert fails: the code stays unused and the refresh token good.
  side_connection()
      ->exec("CREATE TRIGGER refuse BEFORE INSERT ON refresh_tokens BEGIN SELECT RAISE(ABORT, 'full'); END")
      .value();
  // Unary plus turns each captureless lambda into a function pointer, so both share one type in
  // the list.
  for (auto* write :
       {+[](Pool&p, db::NewTokenPair n) { return db::redeem_authorization_code(p, "code-full", 1000, n); },
        +[](Pool&p, db::NewTokenPair n) { return db::rotate_refresh_token(p, "rt-full", n); }}) {
    auto failed = wait(write(*pool_, pair(user, "4")));
    ASSERT_FALSE(failed);
    // The caller sees the phrase of the step that failed.
    EXPECT_EQ(failed.error().message(), "inserting refresh token");
  }
  EXPECT_EQ(rows(), before);
  side_connection()->exec("DROP TRIGGER refuse").value();
  // code-full stayed unused and redeems at 1000; rt-full stayed good and rotates.
  EXPECT_EQ(*wait(db::redeem_authorization_code(*pool_, "code-full", 1000, pair(user, "4"))),
            db::PairWrite::kStored);
  EXPECT_EQ(*wait(db::rotate_refresh_token(*pool_, "rt-full", pair(user, "5"))), db::PairWrite::kStored);
}

// Registration keeps the clients that never had a code to the cap, dropping the oldest; the drop
// and the insert stand or fall together.
TEST_F(StoreTest, RegistrationDropsTheOldestPendingClients) {
  const auto user = make_user("u");
  make_client("has-code");
  // has-code owns a code, so it never counts toward the cap and is never dropped.
  ASSERT_TRUE(
      wait(db::insert_authorization_code(*pool_, "h", "has-code", user, "r", std::nullopt, std::nullopt, 0)));
  const auto register_client = [&](const std::string& id, std::int64_t cap) {
    return wait(db::register_oauth_client(*pool_, id, "[]", std::nullopt, cap));
  };
  // All client ids, sorted and joined by spaces.
  const auto clients = [&] {
    auto conn = side_connection();
    auto stmt = conn->prepare(
        "SELECT group_concat(client_id, ' ') FROM (SELECT client_id FROM oauth_clients "
        "ORDER BY client_id)");
    EXPECT_TRUE(stmt && *stmt->step());
    return *stmt->read_text(0);
  };
  ASSERT_TRUE(register_client("p1", 2));
  ASSERT_TRUE(register_client("p2", 2));
  ASSERT_TRUE(register_client("p3", 2));
  // With a cap of 2, registering p3 drops p1, the oldest pending client.
  EXPECT_EQ(clients(), "has-code p2 p3");

  // A failed insert drops nothing; a failed drop takes the insert back.
  auto duplicate = register_client("p3", 2);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message(), "inserting oauth client");
  EXPECT_EQ(clients(), "has-code p2 p3");
  side_connection()
      ->exec("CREATE TRIGGER refuse BEFORE DELETE ON oauth_clients BEGIN SELECT RAISE(ABORT, 'no'); END")
      .value();
  // The trigger blocks the delete, so the registration of p4 is undone as a whole.
  auto undropped = register_client("p4", 2);
  ASSERT_FALSE(undropped);
  // To its caller the drop is part of the insert.
  EXPECT_EQ(undropped.error().message(), "inserting oauth client");
  EXPECT_EQ(undropped.error().causes().front(), "dropping pending oauth clients");
  EXPECT_EQ(clients(), "has-code p2 p3");
  side_connection()->exec("DROP TRIGGER refuse").value();

  // A cap of 1 drops both p2 and p3, leaving p4 the only pending client.
  ASSERT_TRUE(register_client("p4", 1));
  EXPECT_EQ(clients(), "has-code p4");
}

// Two threads race for each of many codes and refresh tokens: exactly one of them wins each.
TEST_F(StoreTest, ConcurrentConsumersWinOnceEach) {
  const auto user = make_user("u");
  make_client("c1");
  constexpr int kItems = 40;
  for (int i = 0; i < kItems; ++i) {
    ASSERT_TRUE(wait(db::insert_authorization_code(*pool_, "code" + std::to_string(i), "c1", user, "r",
                                                   std::nullopt, std::nullopt, 1000)));
    ASSERT_TRUE(
        wait(db::insert_refresh_token(*pool_, "rt" + std::to_string(i), "c1", user, 1000, std::nullopt)));
  }
  // Wins per item, counted from both threads.
  std::atomic<int> code_wins[kItems] = {};
  std::atomic<int> refresh_wins[kItems] = {};
  std::atomic<bool> failed{false};
  const auto racer = [&] {
    for (int i = 0; i < kItems; ++i) {
      auto consumed = wait(db::consume_authorization_code(*pool_, "code" + std::to_string(i), 1000));
      auto revoked = wait(db::revoke_refresh_token(*pool_, "rt" + std::to_string(i)));
      // A store error is recorded apart from a lost race, so it cannot pass for a loss.
      if (!consumed || !revoked) {
        failed = true;
        continue;
      }
      if (*consumed) ++code_wins[i];
      if (*revoked) ++refresh_wins[i];
    }
  };
  std::thread a(racer), b(racer);
  a.join();
  b.join();
  ASSERT_FALSE(failed);
  for (int i = 0; i < kItems; ++i) {
    EXPECT_EQ(code_wins[i], 1) << i;
    EXPECT_EQ(refresh_wins[i], 1) << i;
  }
  // rt0 is already revoked, so a third attempt changes nothing.
  EXPECT_FALSE(*wait(db::revoke_refresh_token(*pool_, "rt0")));
}

}  // namespace
