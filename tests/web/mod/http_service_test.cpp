// The http transport as a process: start-up failures (their report, exit code 1, and what they
// leave untouched), serving after the INFO line, the graceful shutdown on the interrupt signal
// with exit code 0 (also with a standing stream open and a tool call in flight, and at the drain's
// bound with a stalled upload, an unread answer and an upload that keeps going), the first
// administrator's way in: the allowlist's first entry, the sign-in through Hub and the admin page,
// with a log that holds no code, token or session; an MCP session over /mcp; and the descriptor
// limit, which silent connections cannot use up for everyone else.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.hpp"
#include "db/store.hpp"
#include "support/async_run.hpp"
#include "support/fake_server.hpp"
#include "support/loopback_http.hpp"
#include "support/mcp_http.hpp"
#include "support/process.hpp"
#include "support/served_service.hpp"
#include "support/tcp_connections.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace vtr::test;
using namespace std::chrono_literals;

constexpr const char* kKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";

constexpr std::string_view kServing = "serving vantorel over HTTP";

// The program, serving over http.
std::unique_ptr<Process> start_http(const Env& env) {
  return Process::spawn(binary_from_env("VTR_BINARY"), {{"--transport", "http"}, env, "/dev/null"});
}

std::string loopback(unsigned short port) { return "127.0.0.1:" + std::to_string(port); }

class HttpService : public ::testing::Test {
 protected:
  std::string db_path() const { return dir_.file("state.db"); }

  Env env(const std::string& bind_addr) const {
    return {{"YOUTRACK_BASE_URL", "https://tracker.example.com/"},
            {"VTR_PUBLIC_BASE_URL", "https://mcp.example.com/"},
            {"VTR_MASTER_KEY", kKey},
            {"VTR_SESSION_KEY", kKey},
            {"VTR_HUB_ISSUER", "https://hub.example.com/hub"},
            {"VTR_HUB_CLIENT_ID", "client-1"},
            {"VTR_BIND_ADDR", bind_addr},
            {"VTR_DATABASE_URL", "sqlite://" + db_path()},
            {"NO_COLOR", "1"}};
  }

  // A user holding the access token `token`, whose Hub access token is "hub-<token>", written
  // through the store's own operations under the master key of env().
  void seed_user(const std::string& token) const {
    AsyncRunner runner;
    auto pool = vantorel::db::open_pool("sqlite://" + db_path());
    ASSERT_TRUE(pool) << pool.error().report();
    vantorel::db::Pool& p = **pool;
    ASSERT_TRUE(runner.run(vantorel::db::insert_oauth_client(p, "client-" + token, std::nullopt, "[]",
                                                             std::nullopt, std::nullopt)));
    const auto user =
        runner.run(vantorel::db::upsert_local_user(p, "hub-" + token, std::nullopt, std::nullopt, false));
    ASSERT_TRUE(user);
    ASSERT_TRUE(runner.run(vantorel::db::insert_access_token(p, vantorel::crypto::sha256_hex(token),
                                                             "client-" + token, user->id, std::nullopt,
                                                             vantorel::db::now_unix() + 3600)));
    vantorel::crypto::Key key;
    key.fill(1);  // kKey
    ASSERT_TRUE(runner.run(vantorel::db::upsert_hub_token(
        p, key, user->id,
        vantorel::db::HubTokenSet{"hub-" + token, std::nullopt, std::nullopt, std::nullopt})));
  }

  // The program serving on a free loopback port, with the environment `env(bind_addr)`.
  ServingProcess serve(const std::function<Env(const std::string& bind_addr)>& env_for) const {
    auto serving = start_on_free_port([&](unsigned short port) { return start_http(env_for(loopback(port))); },
                                      kServing);
    EXPECT_TRUE(serving.process->stderr_text().find(kServing) != std::string::npos)
        << serving.process->stderr_text();
    return serving;
  }

  // The program serving, with the tracker answering who the caller is after `delay` and the user
  // "alice" seeded.
  ServingProcess start_mcp_service(FakeServer& tracker, std::chrono::milliseconds delay = 0ms) {
    Response me = Response::json(200, R"({"login":"alice","fullName":"Alice"})");
    me.delay = delay;
    tracker.on("GET", "/api/users/me*", me);
    seed_user("alice");
    return serve([&](const std::string& bind) { return with(env(bind), "YOUTRACK_BASE_URL", tracker.url()); });
  }

  // The head of alice's /mcp upload of 60 MB.
  static constexpr std::string_view kMcpUploadHead =
      "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer alice\r\nContent-Type: "
      "application/json\r\nContent-Length: 60000000\r\n\r\n";

  // Two transfers that stall on the service of start_mcp_service: a /mcp upload that stops after
  // its head (declaring 60 MB), and a tool call whose answer the client does not read, larger than
  // every socket buffer on the way.
  struct StalledTransfers {
    std::unique_ptr<RawClient> upload;
    std::unique_ptr<RawClient> unread;
    std::size_t answer_padding = 24 << 20;
  };
  StalledTransfers open_stalled_transfers(FakeServer& tracker, unsigned short port,
                                          std::chrono::milliseconds unread_timeout) {
    StalledTransfers t;
    tracker.on("GET", "/api/users/me*",
               Response::json(200, R"({"login":"alice","fullName":")" + std::string(t.answer_padding, 'a') +
                                       R"("})"));
    McpHttp alice(port, "alice");
    alice.initialize();
    t.upload = std::make_unique<RawClient>(port);
    t.upload->send(std::string(kMcpUploadHead) + "{");
    t.unread = std::make_unique<RawClient>(port, unread_timeout);
    t.unread->send(alice.post_text(
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_current_user"}})"));
    return t;
  }

  TempDir dir_;
};

// A loopback port held by a listener of the test's own.
struct HeldPort {
  HeldPort() : v4(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    port = v4.local_endpoint().port();
    // Held on the IPv6 loopback as well where there is one, so that no address of "localhost" binds.
    boost::system::error_code ignored;
    v6.open(tcp::v6(), ignored);
    if (!ignored) v6.bind(tcp::endpoint(asio::ip::address_v6::loopback(), port), ignored);
    if (!ignored) v6.listen(16, ignored);
  }
  asio::io_context ioc;
  tcp::acceptor v4;
  tcp::acceptor v6{ioc};
  unsigned short port = 0;
};

// Every failure ends the process with its report and exit code 1. The configuration is complete
// before the store is opened (no database file), and the store before the socket is bound (a
// held port is no failure of its own then).
TEST_F(HttpService, StartUpFailuresReportTheirChainAndExitOne) {
  HeldPort held;
  const std::string bind = "127.0.0.1:" + std::to_string(held.port);
  struct Case {
    const char* name;
    Env env;
    std::string report;
    bool database_created;
  };
  const Case cases[] = {
      {"tracker URL missing", with(env(bind), "YOUTRACK_BASE_URL", std::nullopt),
       "Error: YOUTRACK_BASE_URL environment variable is required\n\nCaused by:\n    environment variable "
       "not found\n",
       false},
      {"short master key", with(env(bind), "VTR_MASTER_KEY", "AQEBAQEBAQEBAQEBAQEBAQ=="),
       "Error: master key must decode to 32 bytes, got 16\n", false},
      {"Hub client id missing", with(env(bind), "VTR_HUB_CLIENT_ID", std::nullopt),
       "Error: VTR_HUB_CLIENT_ID environment variable is required\n\nCaused by:\n    environment variable "
       "not found\n",
       false},
      {"database URL", with(env(bind), "VTR_DATABASE_URL", "mysql://db.example.com/vantorel"),
       "Error: invalid SQLite URL: mysql://db.example.com/vantorel\n\nCaused by:\n", false},
      {"port in use", env(bind),
       "Error: binding HTTP listener on " + bind + "\n\nCaused by:\n    Address already in use\n", true},
      {"every address of a host name in use", env("localhost:" + std::to_string(held.port)),
       "Error: binding HTTP listener on localhost:" + std::to_string(held.port) +
           "\n\nCaused by:\n    Address already in use\n",
       true},
      {"empty bind address", env(""),
       "Error: binding HTTP listener on \n\nCaused by:\n    invalid socket address\n", true},
      {"port not a number", env("127.0.0.1:http"),
       "Error: binding HTTP listener on 127.0.0.1:http\n\nCaused by:\n    invalid port value\n", true},
  };
  for (const Case& c : cases) {
    fs::remove(db_path());
    auto p = start_http(c.env);
    const ExitStatus s = p->wait();
    EXPECT_TRUE(s.exited) << c.name;
    EXPECT_EQ(s.code, 1) << c.name;
    const std::string err = p->stderr_text();
    EXPECT_TRUE(err.starts_with(c.report)) << c.name << ":\n" << err;
    EXPECT_EQ(err.find("serving vantorel over HTTP"), std::string::npos) << c.name;
    EXPECT_EQ(fs::exists(db_path()), c.database_created) << c.name;
  }
}

// The INFO line comes once the socket is bound; the interrupt signal ends the service with exit
// code 0, closing the idle connection it held.
TEST_F(HttpService, ServesUntilTheInterruptSignal) {
  const auto [p, port] = serve([&](const std::string& bind) { return env(bind); });
  ASSERT_TRUE(p->wait_for_stderr(kServing)) << p->stderr_text();
  EXPECT_NE(p->stderr_text().find(" INFO vantorel::web: serving vantorel over HTTP bind_addr=127.0.0.1:" +
                                  std::to_string(port) + " public=https://mcp.example.com\n"),
            std::string::npos)
      << p->stderr_text();
  EXPECT_TRUE(fs::exists(db_path()));

  RawClient c(port);
  c.send("GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 200);
  EXPECT_EQ(a->body(), "ok");

  p->send_signal(SIGINT);
  const ExitStatus s = p->wait(10s);
  EXPECT_TRUE(s.exited);
  EXPECT_EQ(s.code, 0) << p->stderr_text();
  EXPECT_TRUE(c.closed_within(1s));
  EXPECT_TRUE(connection_refused(port));
}

// The program under a descriptor limit of `soft`:`hard`, as a supervisor would set it.
std::unique_ptr<Process> start_http_limited(const Env& env, int soft, int hard) {
  const std::string limit = "--nofile=" + std::to_string(soft) + ":" + std::to_string(hard);
  return Process::spawn("/usr/bin/prlimit",
                        {{limit, binary_from_env("VTR_BINARY"), "--transport", "http"}, env, "/dev/null"});
}

// Loopback connections that send nothing, as plain descriptors (a RawClient each would cost an
// io_context each).
struct SilentSockets {
  explicit SilentSockets(unsigned short port, std::size_t n) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (std::size_t i = 0; i < n; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      fds.push_back(fd);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) break;
    }
  }
  ~SilentSockets() {
    for (const int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
};

// The soft descriptor limit of a process, from /proc.
std::optional<long> soft_descriptor_limit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(14));
    long soft = 0;
    if (fields >> soft) return soft;
  }
  return std::nullopt;
}

// Under the common limit of 1024 descriptors, 1,100 connections that send nothing take no room
// from a new client: the server keeps its connections below the limit and closes the silent ones
// for newcomers, so /healthz answers long before their 60 s idle time-out, and the accept loop
// does not fill the log.
TEST_F(HttpService, SilentSocketsDoNotLockOthersOut) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_cur < 1400) GTEST_SKIP() << "the test needs 1,400 descriptors of its own";

  const auto [p, port] = start_on_free_port(
      [&](unsigned short port) { return start_http_limited(env(loopback(port)), 1024, 1024); }, kServing);
  ASSERT_TRUE(p->wait_for_stderr(kServing)) << p->stderr_text();
  SilentSockets silent(port, 1100);
  ASSERT_EQ(silent.fds.size(), 1100u);

  RawClient c(port, 30s);
  c.send("GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto a = c.read_response();
  ASSERT_TRUE(a) << "not answered within 30 s";
  EXPECT_EQ(a->result_int(), 200);

  p->send_signal(SIGINT);
  EXPECT_EQ(p->wait(20s).code, 0) << p->stderr_text();
  const std::string log = p->stderr_text();
  std::size_t failures = 0;
  for (auto at = log.find("accepting a connection failed"); at != std::string::npos;
       at = log.find("accepting a connection failed", at + 1))
    ++failures;
  EXPECT_LE(failures, 1u) << log;
}

// The service raises its soft descriptor limit to the hard one at start-up.
TEST_F(HttpService, RaisesTheDescriptorLimit) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  // Without privilege a hard limit can be lowered, never raised.
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  const int hard = static_cast<int>(std::min<rlim_t>(own.rlim_max, 4096));
  if (hard <= 1024) GTEST_SKIP() << "the hard descriptor limit leaves nothing to raise";
  const auto p = start_on_free_port(
                     [&](unsigned short port) { return start_http_limited(env(loopback(port)), 1024, hard); },
                     kServing)
                     .process;
  ASSERT_TRUE(p->wait_for_stderr(kServing)) << p->stderr_text();
  EXPECT_EQ(soft_descriptor_limit(p->pid()), hard);
  p->send_signal(SIGINT);
  EXPECT_EQ(p->wait(10s).code, 0) << p->stderr_text();
}

// The metadata name the public base URL as configured, every trailing "/" removed, path kept.
TEST_F(HttpService, MetadataUnderABaseUrlWithAPath) {
  const auto [p, port] = serve(
      [&](const std::string& bind) { return with(env(bind), "VTR_PUBLIC_BASE_URL", "https://mcp.example.com/base/"); });
  ASSERT_TRUE(p->wait_for_stderr(kServing)) << p->stderr_text();
  RawClient c(port);
  c.send("GET /.well-known/oauth-authorization-server HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 200);
  EXPECT_EQ(
      a->body(),
      "{\"issuer\":\"https://mcp.example.com/base\",\"authorization_endpoint\":\"https://mcp.example.com/"
      "base/"
      "authorize\",\"token_endpoint\":\"https://mcp.example.com/base/token\",\"registration_endpoint\":"
      "\"https://mcp.example.com/base/register\",\"response_types_supported\":[\"code\"],"
      "\"grant_types_supported\":[\"authorization_code\",\"refresh_token\"],"
      "\"code_challenge_methods_supported\":[\"S256\"],\"token_endpoint_auth_methods_supported\":[\"none\","
      "\"client_secret_basic\"],\"scopes_supported\":[\"offline_access\"]}");
  c.send("GET /.well-known/oauth-protected-resource HTTP/1.1\r\nHost: localhost\r\n\r\n");
  a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(
      a->body(),
      "{\"resource\":\"https://mcp.example.com/base\",\"authorization_servers\":[\"https://mcp.example.com/"
      "base\"],\"bearer_methods_supported\":[\"header\"],\"scopes_supported\":[\"offline_access\"]}");
  p->send_signal(SIGINT);
  EXPECT_EQ(p->wait(10s).code, 0) << p->stderr_text();
}

// A host name is resolved (off the serving threads) and bound.
TEST_F(HttpService, BindsAResolvedHostName) {
  std::string bind;
  const auto [p, port] = start_on_free_port(
      [&](unsigned short port) { return start_http(env(bind = "localhost:" + std::to_string(port))); }, kServing);
  ASSERT_TRUE(p->wait_for_stderr("serving vantorel over HTTP bind_addr=" + bind)) << p->stderr_text();
  p->send_signal(SIGINT);
  const ExitStatus s = p->wait(10s);
  EXPECT_EQ(s.code, 0) << p->stderr_text();
}

// A new database gets VTR_ADMIN_HUB_LOGIN as its first allowlist entry, so that the administrator
// can sign in through Hub and reach the admin page; a database with entries is left alone. Even
// at DEBUG the log shows neither Hub's code nor a token nor the session.
TEST_F(HttpService, FirstAdministratorSignsInThroughHub) {
  FakeServer hub;
  hub.on("GET", "/hub/api/rest/oauth2/auth*", [](const Request& r) {
    const std::string state = r.target.substr(r.target.find("&state=") + 7, 22);
    return Response::redirect(302,
                              "https://mcp.example.com/oauth/hub/callback?code=CODE-SECRET&state=" + state);
  });
  hub.on("POST", "/hub/api/rest/oauth2/token",
         Response::json(200, R"({"access_token":"HUB-ACCESS-SECRET","token_type":"Bearer"})"));
  hub.on("GET", "/hub/api/rest/users/me*", Response::json(200, R"({"id":"hub-root","login":"root"})"));

  const auto env_for = [&](const std::string& bind, const std::string& admin) {
    Env e = env(bind);
    e = with(e, "VTR_HUB_ISSUER", hub.url() + "/hub");
    e = with(e, "VTR_ADMIN_HUB_LOGIN", admin);
    return with(e, "VTR_LOG", "debug");
  };
  const auto [p, port] = serve([&](const std::string& bind) { return env_for(bind, "root"); });
  ASSERT_TRUE(p->wait_for_stderr(kServing)) << p->stderr_text();
  EXPECT_NE(p->stderr_text().find(" INFO vantorel::web: the allowlist was empty: added VTR_ADMIN_HUB_LOGIN "
                                  "as its first entry entry=root\n"),
            std::string::npos)
      << p->stderr_text();

  const auto send = [port](const std::string& request) {
    RawClient c(port);
    c.send(request);
    auto a = c.read_response();
    EXPECT_TRUE(a);
    return a.value_or(HttpAnswer{});
  };
  const HttpAnswer start = send(http_get("/login/start"));
  ASSERT_EQ(start.result_int(), 302);
  const std::string pending = session_token_of(start).value_or("");
  RawClient browser(hub.port());
  browser.send("GET " + std::string(start[boost::beast::http::field::location].substr(hub.url().size())) +
               " HTTP/1.1\r\nHost: hub\r\n\r\n");
  const auto at_hub = browser.read_response();
  ASSERT_TRUE(at_hub);
  const std::string callback((*at_hub)[boost::beast::http::field::location].substr(23));
  const HttpAnswer back = send(http_get(callback, "Cookie: vtr_session=" + pending + "\r\n"));
  ASSERT_EQ(back.result_int(), 302) << back.body();
  EXPECT_EQ(back[boost::beast::http::field::location], "/admin");
  const std::string signed_in = session_token_of(back).value_or("");
  const HttpAnswer admin = send(http_get("/admin", "Cookie: vtr_session=" + signed_in + "\r\n"));
  EXPECT_EQ(admin.result_int(), 200);
  EXPECT_NE(admin.body().find("<tr><td><code>root</code></td><td class=\"muted\">VTR_ADMIN_HUB_LOGIN</td>"),
            std::string::npos)
      << admin.body();
  EXPECT_NE(admin.body().find("<td><code>hub-root</code></td><td></td><td></td><td>yes</td><td>active</td>"),
            std::string::npos)
      << admin.body();

  p->send_signal(SIGINT);
  EXPECT_EQ(p->wait(10s).code, 0);
  const std::string log = p->stderr_text();
  EXPECT_NE(
      log.find("DEBUG http_server::requests: started processing request method=GET uri=/oauth/hub/callback "
               "version=HTTP/1.1"),
      std::string::npos)
      << log;
  for (const std::string& secret :
       {std::string("CODE-SECRET"), std::string("HUB-ACCESS-SECRET"), pending, signed_in})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;

  // The next start finds an entry and adds none, whoever is named now.
  const auto again = serve([&](const std::string& bind) { return env_for(bind, "someone-else"); }).process;
  ASSERT_TRUE(again->wait_for_stderr(kServing)) << again->stderr_text();
  again->send_signal(SIGINT);
  EXPECT_EQ(again->wait(10s).code, 0);
  EXPECT_EQ(again->stderr_text().find("allowlist was empty"), std::string::npos);
  AsyncRunner runner;
  auto pool = vantorel::db::open_pool("sqlite://" + db_path());
  ASSERT_TRUE(pool);
  const auto entries = runner.run(vantorel::db::list_allowlist(**pool));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].hub_login_or_email, "root");
}

// A session over the program: initialize, the tool list, and a tool call that reaches the tracker
// with the caller's Hub token from the store.
TEST_F(HttpService, McpSessionReachesTheTrackerWithTheCallersHubToken) {
  FakeServer tracker;
  const auto [p, port] = start_mcp_service(tracker);
  McpHttp alice(port, "alice");
  alice.initialize();
  EXPECT_EQ(alice.request("tools/list").at("result").at("tools").as_array().size(), 38u);
  const auto called = alice.call_tool("get_current_user", "{}");
  ASSERT_TRUE(called.contains("result")) << boost::json::serialize(called);
  ASSERT_EQ(tracker.request_count(), 1u);
  EXPECT_EQ(tracker.requests()[0].header("authorization"), "Bearer hub-alice");

  p->send_signal(SIGINT);
  EXPECT_EQ(p->wait(10s).code, 0) << p->stderr_text();
}

// Two processes serve one database file: each refresh token, presented to both at once several
// times, is rotated exactly once, and every other request gets the refusal of a spent token, never a
// 500 for a database busy with the other process's writes.
TEST_F(HttpService, TwoProcessesOnOneDatabaseRotateEachRefreshTokenOnce) {
  constexpr int kTokens = 12;
  constexpr int kRequestsEach = 4;  // half of them to each process
  std::int64_t user_id = 0;
  {
    AsyncRunner runner;
    auto pool = vantorel::db::open_pool("sqlite://" + db_path());
    ASSERT_TRUE(pool) << pool.error().report();
    vantorel::db::Pool& p = **pool;
    ASSERT_TRUE(runner.run(
        vantorel::db::insert_oauth_client(p, "client-1", std::nullopt, "[]", std::nullopt, std::nullopt)));
    const auto user =
        runner.run(vantorel::db::upsert_local_user(p, "hub-alice", std::nullopt, std::nullopt, false));
    ASSERT_TRUE(user);
    user_id = user->id;
    for (int i = 0; i < kTokens; ++i)
      ASSERT_TRUE(runner.run(vantorel::db::insert_refresh_token(
          p, vantorel::crypto::sha256_hex("refresh-" + std::to_string(i)), "client-1", user_id,
          vantorel::db::now_unix() + 3600, std::nullopt)));
  }
  unsigned short ports[2] = {};
  std::vector<std::unique_ptr<Process>> processes;
  for (unsigned short& port : ports) {
    auto serving = serve([&](const std::string& bind) { return env(bind); });
    port = serving.port;
    processes.push_back(std::move(serving.process));
    ASSERT_TRUE(processes.back()->wait_for_stderr(kServing)) << processes.back()->stderr_text();
  }

  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<HttpAnswer>> answers[kTokens];
  for (int i = 0; i < kTokens; ++i) {
    const std::string form =
        "grant_type=refresh_token&client_id=client-1&refresh_token=refresh-" + std::to_string(i);
    for (int r = 0; r < kRequestsEach; ++r) {
      answers[i].push_back(std::async(std::launch::async, [port = ports[r % 2], form, start] {
        RawClient c(port);
        start.wait();
        c.send(http_post_form("/token", form));
        return c.read_response().value_or(HttpAnswer{});
      }));
    }
  }
  go.set_value();
  for (int i = 0; i < kTokens; ++i) {
    int rotated = 0;
    for (auto& f : answers[i]) {
      const HttpAnswer a = f.get();
      if (a.result_int() == 200) {
        ++rotated;
        continue;
      }
      EXPECT_EQ(a.result_int(), 400) << a.body();
      EXPECT_EQ(
          a.body(),
          R"({"error":"invalid_grant","error_description":"refresh token is invalid, expired, or revoked"})");
    }
    EXPECT_EQ(rotated, 1) << i;
  }
  for (auto& p : processes) {
    p->send_signal(SIGINT);
    EXPECT_EQ(p->wait(10s).code, 0) << p->stderr_text();
    EXPECT_EQ(p->stderr_text().find("ERROR"), std::string::npos) << p->stderr_text();
  }
  AsyncRunner runner;
  auto pool = vantorel::db::open_pool("sqlite://" + db_path());
  ASSERT_TRUE(pool);
  EXPECT_EQ(
      runner.run(vantorel::db::count_active_access_tokens(**pool, user_id, vantorel::db::now_unix())).value(),
      kTokens);
}

// The interrupt signal ends a standing stream at once, lets a tool call in flight finish and
// answers it, then the program exits with 0.
TEST_F(HttpService, InterruptEndsStreamsAndAnswersTheCallInFlight) {
  FakeServer tracker;
  const auto [p, port] = start_mcp_service(tracker, 1500ms);
  McpHttp alice(port, "alice");
  alice.initialize();

  RawClient stream(port);
  stream.send(
      "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer alice\r\nAccept: text/event-stream\r\n"
      "Mcp-Session-Id: " +
      alice.session() + "\r\n\r\n");
  ASSERT_TRUE(stream.read_until("retry: 3000"));
  RawClient call(port);
  call.send(alice.post_text(
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_current_user"}})"));
  while (tracker.request_count() == 0) std::this_thread::sleep_for(10ms);

  p->send_signal(SIGINT);
  EXPECT_TRUE(stream.read_until("0\r\n\r\n"));
  const auto answer = call.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result_int(), 200);
  EXPECT_FALSE(answer->keep_alive());
  const auto events = sse_data(answer->body());
  ASSERT_EQ(events.size(), 1u) << answer->body();
  EXPECT_NE(events[0].find(R"("id":7,"result")"), std::string::npos) << events[0];
  const ExitStatus s = p->wait(10s);
  EXPECT_TRUE(s.exited);
  EXPECT_EQ(s.code, 0) << p->stderr_text();
}

// Under the default limits, a /mcp body that stops after its head, and an answer the client stops
// reading, are given up about 35 s after they began (the 30 s grace, then 5 s behind the rate),
// whatever length the body declared: the old rule let a 60 MB body take half an hour.
TEST_F(HttpService, StalledUploadAndUnreadAnswerAreCutOffUnderTheDefaultLimits) {
  FakeServer tracker;
  const auto [p, port] = start_mcp_service(tracker);
  auto [upload, unread, answer_padding] = open_stalled_transfers(tracker, port, 2s);

  // 35 s and room for a loaded machine; the old limits would have held both for minutes.
  EXPECT_TRUE(upload->closed_within(60s));
  // The answer's write began after the upload, once the call had its tracker's answer (much later
  // on a loaded machine or under the sanitizers): it is read only once the server has given it
  // up, lest the reading itself keep it going.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (server_side_established(port, unread->local_port()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  std::size_t read = 0;
  while (auto more = unread->read_raw()) read += more->size();
  EXPECT_LT(read, answer_padding);

  // The service goes on.
  McpHttp alice(port, "alice");
  alice.initialize();
  EXPECT_EQ(alice.request("tools/list").at("result").at("tools").as_array().size(), 38u);
  p->send_signal(SIGINT);
  EXPECT_EQ(p->wait(60s).code, 0) << p->stderr_text();
}

// Under the default limits, the interrupt signal with a stalled upload and an unread answer open,
// and an upload that keeps up the rate: the drain waits for them no longer than its bound of 30 s,
// closes them, and the program exits with 0. (The rate rule alone would end the first two some
// 35 s after they began; the third, only the bound ends.)
TEST_F(HttpService, InterruptWithAStalledUploadAndAnUnreadAnswerEndsAtTheDrainBound) {
  FakeServer tracker;
  const auto [p, port] = start_mcp_service(tracker);
  const auto transfers = open_stalled_transfers(tracker, port, 10s);
  RawClient going(port);
  going.send(kMcpUploadHead);
  std::atomic<bool> ended{false};
  std::thread keep_going([&] {
    // About 160 KiB/s, five times the rate, for longer than the test may take.
    const std::string piece(16 * 1024, ' ');
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (!ended && std::chrono::steady_clock::now() < until && going.try_send(piece))
      std::this_thread::sleep_for(100ms);
  });
  while (tracker.request_count() == 0) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(1s);  // the answer is on its way, and stuck

  const auto signalled = std::chrono::steady_clock::now();
  p->send_signal(SIGINT);
  const ExitStatus s = p->wait(120s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  ended = true;
  keep_going.join();
  EXPECT_TRUE(s.exited);
  EXPECT_EQ(s.code, 0) << p->stderr_text();
  // The bound, and room for a loaded machine.
  EXPECT_LT(took, 45s) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
}

}  // namespace
