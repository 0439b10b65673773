// The C++ half of bench/http_service.py: a tracker that answers at once, the seeding of a user
// into the http transport's store, and a load client that speaks streamable-HTTP MCP to any such
// server (vantorel or another), so that two servers are measured by the same client.
//
// The client and the tracker are built so that they are not what limits the figures: every
// session is a coroutine of its own on one kept-alive connection, spread over a few threads with
// one io_context each, and the tracker answers every GET with a ready-made answer.
//
//   http_service_bench tracker [threads]
//       Serves on 127.0.0.1; prints "port=N", then serves until SIGINT or SIGTERM and prints
//       "requests=N". Every GET gets the same user as JSON.
//   http_service_bench seed DB_PATH MASTER_KEY_BASE64 TOKENS
//       For each TOKEN, a user holding that access token whose Hub token is "hub-TOKEN", sealed
//       under the master key, written through the store's own operations.
//   http_service_bench calls PORT TOKENS [sessions=64] [warmup_s=3] [seconds=10] [threads=2]
//       tools/call get_current_user round trips from every session at once, back to back.
//   http_service_bench sessions PORT TOKENS PID [count=10000] [concurrency=32]
//       The server's resident memory before and after `count` initialized sessions.
//   http_service_bench streams PORT TOKENS PID [count=1000] [window_s=25]
//       `count` standing streams (GET /mcp) held open; the server's CPU time over an idle window.
//
// TOKENS is one access token or several joined by ",": the sessions are spread over them in turn,
// since a server may cap the sessions of one user.
//
// Each measuring command prints one line of key=value figures; nothing is asserted.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.hpp"
#include "db/store.hpp"
#include "process_status.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using asio::awaitable;
using asio::use_awaitable;

// ---- the tracker ----

constexpr std::string_view kUser =
    R"({"id":"1-1","login":"bench","fullName":"Bench User","email":"bench@example.com","banned":false,"$type":"User"})";

std::string tracker_answer() {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(kUser.size()) + "\r\n\r\n" + std::string(kUser);
}

awaitable<void> serve_tracker_connection(tcp::socket socket, const std::string& answer,
                                         std::atomic<std::uint64_t>& requests) {
  beast::flat_buffer buffer;
  while (true) {
    http::request<http::string_body> request;
    auto [read_error, read] =
        co_await http::async_read(socket, buffer, request, asio::as_tuple(use_awaitable));
    if (read_error) co_return;
    requests.fetch_add(1, std::memory_order_relaxed);
    auto [write_error, written] =
        co_await asio::async_write(socket, asio::buffer(answer), asio::as_tuple(use_awaitable));
    if (write_error || !request.keep_alive()) co_return;
  }
}

awaitable<void> accept_tracker_connections(tcp::acceptor& acceptor, const std::string& answer,
                                           std::atomic<std::uint64_t>& requests) {
  while (true) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
    if (ec) co_return;
    socket.set_option(tcp::no_delay(true));
    const auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_tracker_connection(std::move(socket), answer, requests), asio::detached);
  }
}

int run_tracker(int threads) {
  asio::io_context ioc(threads);
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  acceptor.listen(asio::socket_base::max_listen_connections);
  const std::string answer = tracker_answer();
  std::atomic<std::uint64_t> requests{0};
  asio::co_spawn(ioc, accept_tracker_connections(acceptor, answer, requests), asio::detached);
  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) { ioc.stop(); });
  std::printf("port=%u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  std::vector<std::thread> extra;
  for (int i = 1; i < threads; ++i) extra.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& t : extra) t.join();
  std::printf("requests=%llu\n", static_cast<unsigned long long>(requests.load()));
  return 0;
}

using Tokens = std::vector<std::string>;

Tokens split_tokens(std::string_view joined) {
  Tokens tokens;
  while (true) {
    const auto comma = joined.find(',');
    tokens.emplace_back(joined.substr(0, comma));
    if (comma == std::string_view::npos) return tokens;
    joined.remove_prefix(comma + 1);
  }
}

// ---- seeding the store ----

awaitable<void> seed_user(vantorel::db::Pool& pool, vantorel::crypto::Key key, std::string token) {
  namespace db = vantorel::db;
  const auto check = [](const auto& result, const char* what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().report());
  };
  const std::string client = "client-" + token;
  const std::string hub_user = "hub-" + token;
  const std::string digest = vantorel::crypto::sha256_hex(token);
  const auto added =
      co_await db::insert_oauth_client(pool, client, std::nullopt, "[]", std::nullopt, std::nullopt);
  check(added, "client");
  const auto user = co_await db::upsert_local_user(pool, hub_user, std::nullopt, std::nullopt, false);
  check(user, "user");
  const auto issued = co_await db::insert_access_token(pool, digest, client, user->id, std::nullopt,
                                                       db::now_unix() + 24 * 3600);
  check(issued, "access token");
  db::HubTokenSet hub_token{hub_user, std::nullopt, std::nullopt, std::nullopt};
  const auto sealed = co_await db::upsert_hub_token(pool, key, user->id, std::move(hub_token));
  check(sealed, "Hub token");
}

awaitable<void> seed_users(vantorel::db::Pool& pool, vantorel::crypto::Key key, Tokens tokens) {
  for (std::string& token : tokens) co_await seed_user(pool, key, std::move(token));
}

int run_seed(const std::string& db_path, const std::string& key_base64, const Tokens& tokens) {
  auto decoded = vantorel::crypto::base64_decode(key_base64);
  if (!decoded || decoded->size() != vantorel::crypto::kKeyBytes) {
    std::fprintf(stderr, "the master key must be 32 bytes in base64\n");
    return 1;
  }
  vantorel::crypto::Key key;
  std::copy(decoded->begin(), decoded->end(), key.begin());
  auto pool = vantorel::db::open_pool("sqlite://" + db_path);
  if (!pool) {
    std::fprintf(stderr, "%s\n", pool.error().report().c_str());
    return 1;
  }
  asio::io_context ioc;
  std::exception_ptr failure;
  asio::co_spawn(ioc, seed_users(**pool, key, tokens), [&](std::exception_ptr e) { failure = e; });
  ioc.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "seeding: %s\n", e.what());
    }
    return 1;
  }
  return 0;
}

// ---- the server process, as /proc shows it ----

// utime + stime in milliseconds.
double cpu_ms(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields are counted from after its closing parenthesis.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---- the MCP client ----

// Threads with one io_context each; work is placed on them in turn.
class Threads {
 public:
  explicit Threads(int n) {
    for (int i = 0; i < std::max(1, n); ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
    for (auto& c : contexts_) {
      guards_.emplace_back(c->get_executor());
      threads_.emplace_back([&ctx = *c] { ctx.run(); });
    }
  }
  ~Threads() {
    guards_.clear();
    for (auto& c : contexts_) c->stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& at(std::size_t i) { return *contexts_[i % contexts_.size()]; }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
};

// Runs `make(i)` for i in [0, n) as coroutines spread over `threads`, and waits for all of them.
// The number of those that threw.
template <class Make>
int run_all(Threads& threads, std::size_t n, Make make) {
  std::latch done(static_cast<std::ptrdiff_t>(n));
  std::atomic<int> failed{0};
  for (std::size_t i = 0; i < n; ++i)
    asio::co_spawn(threads.at(i), make(i), [&](std::exception_ptr e) {
      if (e) {
        if (failed.fetch_add(1) < 3) {
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& x) {
            std::fprintf(stderr, "client: %s\n", x.what());
          }
        }
      }
      done.count_down();
    });
  done.wait();
  return failed.load();
}

std::string find_between(std::string_view text, std::string_view before, std::string_view after) {
  const auto start = text.find(before);
  if (start == std::string_view::npos) return {};
  const auto from = start + before.size();
  const auto end = text.find(after, from);
  return end == std::string_view::npos ? std::string{} : std::string(text.substr(from, end - from));
}

// One MCP session on one kept-alive connection.
class Session {
 public:
  Session(asio::io_context& ioc, unsigned short port, std::string token)
      : socket_(ioc), port_(port), token_(std::move(token)) {}

  awaitable<void> connect() {
    if (socket_.is_open()) co_return;
    co_await socket_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), use_awaitable);
    socket_.set_option(tcp::no_delay(true));
  }

  // The answer to one POST of `body`.
  awaitable<http::response<http::string_body>> post(std::string_view body) {
    co_await connect();
    std::string text =
        "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
        "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n";
    if (!id_.empty()) text += "Mcp-Session-Id: " + id_ + "\r\nMcp-Protocol-Version: " + version_ + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    text += body;
    co_await asio::async_write(socket_, asio::buffer(text), use_awaitable);
    http::response<http::string_body> answer;
    co_await http::async_read(socket_, buffer_, answer, use_awaitable);
    if (!answer.keep_alive()) close();
    co_return answer;
  }

  // initialize, then notifications/initialized.
  awaitable<void> initialize() {
    id_.clear();
    const auto answer = co_await post(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
        R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    const auto id = answer.find("mcp-session-id");
    if (answer.result_int() != 200 || id == answer.end())
      throw std::runtime_error("initialize: " + std::to_string(answer.result_int()) + " " + answer.body());
    version_ = find_between(answer.body(), R"("protocolVersion":")", "\"");
    id_ = std::string(id->value());
    const auto ready = co_await post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    if (ready.result_int() != 202)
      throw std::runtime_error("initialized: " + std::to_string(ready.result_int()) + " " + ready.body());
  }

  // One tools/call; true when it was answered with a result that is no tool error.
  awaitable<bool> call_tool() {
    const std::string call = R"({"jsonrpc":"2.0","id":)" + std::to_string(++next_id_) +
                             R"(,"method":"tools/call","params":{"name":"get_current_user","arguments":{}}})";
    const auto answer = co_await post(call);
    const std::string& body = answer.body();
    const bool ok = answer.result_int() == 200 && body.find("data: ") != std::string::npos &&
                    body.find("\"result\"") != std::string::npos &&
                    body.find("\"isError\":true") == std::string::npos;
    if (!ok && bad_shown_.fetch_add(1) < 1)
      std::fprintf(stderr, "client: unexpected answer %d %s\n", answer.result_int(),
                   body.substr(0, 300).c_str());
    co_return ok;
  }

  // Opens the standing stream on this connection: true once its head has arrived with 200.
  awaitable<bool> open_stream() {
    co_await connect();
    const std::string text = "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
                             "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + id_ +
                             "\r\nMcp-Protocol-Version: " + version_ + "\r\n\r\n";
    co_await asio::async_write(socket_, asio::buffer(text), use_awaitable);
    http::response_parser<http::empty_body> head;
    co_await http::async_read_header(socket_, buffer_, head, use_awaitable);
    co_return head.get().result_int() == 200;
  }

  // Reads what the stream sends until the connection ends or is closed; counts the reads.
  awaitable<void> drain_stream(std::atomic<std::uint64_t>& pieces, std::atomic<std::uint64_t>& bytes) {
    if (buffer_.size() > 0) {
      pieces.fetch_add(1);
      bytes.fetch_add(buffer_.size());
      buffer_.consume(buffer_.size());
    }
    char chunk[4096];
    while (true) {
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(chunk), asio::as_tuple(use_awaitable));
      if (ec) co_return;
      pieces.fetch_add(1);
      bytes.fetch_add(n);
    }
  }

  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    buffer_.clear();
  }
  tcp::socket& socket() { return socket_; }
  // The token of the next session this connection initializes.
  void set_token(std::string token) { token_ = std::move(token); }
  void share_identity(const Session& other) {
    id_ = other.id_;
    version_ = other.version_;
  }

 private:
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  unsigned short port_;
  std::string token_;
  std::string id_;
  std::string version_;
  int next_id_ = 0;
  static inline std::atomic<int> bad_shown_{0};
};

double percentile(std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

int run_calls(unsigned short port, const Tokens& tokens, int sessions, double warmup_s, double seconds,
              int threads_n) {
  Threads threads(threads_n);
  std::vector<std::unique_ptr<Session>> all;
  for (int i = 0; i < sessions; ++i)
    all.push_back(std::make_unique<Session>(threads.at(i), port, tokens[i % tokens.size()]));
  if (run_all(threads, all.size(), [&](std::size_t i) { return all[i]->initialize(); }) != 0) {
    std::printf("error=initialize failed\n");
    return 1;
  }

  const Clock::time_point measure_from =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmup_s));
  const Clock::time_point until =
      measure_from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::vector<double>> latencies(all.size());
  std::atomic<std::uint64_t> failed_calls{0};
  const auto loop = [&](std::size_t i) -> awaitable<void> {
    Session& s = *all[i];
    std::vector<double>& mine = latencies[i];
    while (true) {
      const auto start = Clock::now();
      if (start >= until) break;
      const bool ok = co_await s.call_tool();
      const auto end = Clock::now();
      if (!ok) failed_calls.fetch_add(1);
      if (start >= measure_from && end <= until && ok)
        mine.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  };
  const int broken = run_all(threads, all.size(), loop);

  std::vector<double> merged;
  for (auto& l : latencies) merged.insert(merged.end(), l.begin(), l.end());
  std::sort(merged.begin(), merged.end());
  std::printf("calls=%zu seconds=%.1f rate=%.0f p50_us=%.0f p99_us=%.0f failed=%llu broken_sessions=%d\n",
              merged.size(), seconds, static_cast<double>(merged.size()) / seconds, percentile(merged, 0.5),
              percentile(merged, 0.99), static_cast<unsigned long long>(failed_calls.load()), broken);
  return 0;
}

// Initializes `count` sessions over `concurrency` connections; the sessions are then left idle.
int initialize_sessions(Threads& threads, unsigned short port, const Tokens& tokens, std::size_t count,
                        std::size_t concurrency, std::vector<std::unique_ptr<Session>>* keep = nullptr) {
  std::atomic<std::size_t> next{0};
  std::vector<std::unique_ptr<Session>> connections;
  for (std::size_t i = 0; i < concurrency; ++i)
    connections.push_back(std::make_unique<Session>(threads.at(i), port, tokens[0]));
  std::mutex kept;
  const int failed = run_all(threads, concurrency, [&](std::size_t c) -> awaitable<void> {
    Session& s = *connections[c];
    for (std::size_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) {
      const std::string& token = tokens[k % tokens.size()];
      s.set_token(token);
      co_await s.initialize();
      if (keep) {
        auto copy = std::make_unique<Session>(threads.at(c), port, token);
        copy->share_identity(s);
        const std::lock_guard lock(kept);
        keep->push_back(std::move(copy));
      }
    }
    s.close();
  });
  return failed;
}

void settle() {
  std::this_thread::sleep_for(std::chrono::seconds(2));
}

int run_sessions(unsigned short port, const Tokens& tokens, int pid, std::size_t count,
                 std::size_t concurrency) {
  Threads threads(2);
  // A first few sessions: what the first connections and sessions set up once is not per session.
  if (initialize_sessions(threads, port, tokens, 500, concurrency) != 0) return 1;
  settle();
  const std::int64_t before = rss_kib(pid).value_or(-1);
  const auto start = Clock::now();
  if (initialize_sessions(threads, port, tokens, count, concurrency) != 0) {
    std::printf("error=initialize failed\n");
    return 1;
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  settle();
  const std::int64_t after = rss_kib(pid).value_or(-1);
  std::printf(
      "sessions=%zu rss_before_kib=%lld rss_after_kib=%lld per_session_kib=%.2f initialize_per_s=%.0f\n",
      count, static_cast<long long>(before), static_cast<long long>(after),
      static_cast<double>(after - before) / static_cast<double>(count), static_cast<double>(count) / took);
  return 0;
}

int run_streams(unsigned short port, const Tokens& tokens, int pid, std::size_t count, double window_s) {
  Threads threads(2);
  std::vector<std::unique_ptr<Session>> streams;
  if (initialize_sessions(threads, port, tokens, count, 32, &streams) != 0) {
    std::printf("error=initialize failed\n");
    return 1;
  }
  settle();
  const std::int64_t rss_sessions = rss_kib(pid).value_or(-1);
  // Opened a few at a time, as clients arrive, not as one burst against the listen queue.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> refused{0};
  const int failed = run_all(threads, 16, [&](std::size_t) -> awaitable<void> {
    for (std::size_t i = next.fetch_add(1); i < streams.size(); i = next.fetch_add(1)) {
      const bool opened = co_await streams[i]->open_stream();
      if (!opened) refused.fetch_add(1);
    }
  });
  if (failed != 0 || refused.load() != 0) {
    std::printf("error=streams not opened (%d failed, %zu refused)\n", failed, refused.load());
    return 1;
  }
  std::atomic<std::uint64_t> pieces{0}, bytes{0};
  std::atomic<std::size_t> open{streams.size()};
  for (auto& s : streams)
    asio::co_spawn(s->socket().get_executor(), s->drain_stream(pieces, bytes),
                   [&](std::exception_ptr) { open.fetch_sub(1); });
  settle();
  const std::int64_t rss_streams = rss_kib(pid).value_or(-1);
  const std::uint64_t pieces_before = pieces.load();
  const double cpu_before = cpu_ms(pid);
  const auto start = Clock::now();
  // Sampled every second, so that the figures show when the process ran: at the keep-alives.
  std::string by_second;
  double cpu_last = cpu_before;
  for (int second = 1; second <= static_cast<int>(window_s); ++second) {
    std::this_thread::sleep_until(start + std::chrono::seconds(second));
    const double now = cpu_ms(pid);
    by_second += (by_second.empty() ? "" : "/") + std::to_string(static_cast<long long>(now - cpu_last));
    cpu_last = now;
  }
  std::this_thread::sleep_until(
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(window_s)));
  const double cpu_after = cpu_ms(pid);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  const std::size_t still_open = open.load();
  const std::uint64_t pieces_in_window = pieces.load() - pieces_before;
  // Closed on their own threads, where their reads run.
  std::latch closed(static_cast<std::ptrdiff_t>(streams.size()));
  for (auto& s : streams)
    asio::post(s->socket().get_executor(), [&closed, &s] {
      s->close();
      closed.count_down();
    });
  closed.wait();
  std::printf(
      "streams=%zu window_s=%.1f cpu_ms=%.0f cpu_percent=%.3f stream_pieces=%llu still_open=%zu "
      "rss_sessions_kib=%lld rss_streams_kib=%lld per_stream_kib=%.2f cpu_ms_by_second=%s\n",
      streams.size(), took, cpu_after - cpu_before, (cpu_after - cpu_before) / (took * 10.0),
      static_cast<unsigned long long>(pieces_in_window), still_open, static_cast<long long>(rss_sessions),
      static_cast<long long>(rss_streams),
      static_cast<double>(rss_streams - rss_sessions) / static_cast<double>(streams.size()),
      by_second.c_str());
  // The drains end with their sockets; the threads stop when `threads` goes.
  while (open.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}

void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: http_service_bench tracker [threads]\n"
               "       http_service_bench seed DB_PATH MASTER_KEY_BASE64 TOKENS\n"
               "       http_service_bench calls PORT TOKENS [sessions] [warmup_s] [seconds] [threads]\n"
               "       http_service_bench sessions PORT TOKENS PID [count] [concurrency]\n"
               "       http_service_bench streams PORT TOKENS PID [count] [window_s]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  const auto arg = [&](int i, const char* fallback) { return std::string(argc > i ? argv[i] : fallback); };
  raise_descriptor_limit();
  try {
    if (command == "tracker") return run_tracker(std::stoi(arg(2, "2")));
    if (command == "seed" && argc == 5) return run_seed(argv[2], argv[3], split_tokens(argv[4]));
    if (argc < 4) return usage();
    const auto port = static_cast<unsigned short>(std::stoi(argv[2]));
    const Tokens tokens = split_tokens(argv[3]);
    if (command == "calls")
      return run_calls(port, tokens, std::stoi(arg(4, "64")), std::stod(arg(5, "3")), std::stod(arg(6, "10")),
                       std::stoi(arg(7, "2")));
    if (argc < 5) return usage();
    const int pid = std::stoi(argv[4]);
    if (command == "sessions")
      return run_sessions(port, tokens, pid, std::stoul(arg(5, "10000")), std::stoul(arg(6, "32")));
    if (command == "streams")
      return run_streams(port, tokens, pid, std::stoul(arg(5, "1000")), std::stod(arg(6, "25")));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http_service_bench %s: %s\n", command.c_str(), e.what());
    return 1;
  }
  return usage();
}
