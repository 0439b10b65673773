// How long the stdio server keeps tracker connections after a burst: the real binary answers a
// burst of search_issues calls against the fake tracker (which answers each after 50 ms, so that
// many calls are in flight at once), then sits idle while the bench counts the sockets it holds,
// every 10 seconds. The pools keep at most 256 idle connections and close them 90 seconds after
// their last transfer, so the count should drop to the few sockets of the program itself then.
//
// Usage: idle_sockets_bench [path/to/vantorel] [calls] [seconds to watch]
//        (defaults: the built binary, 5000, 100)
// Prints figures only.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/tcp_connections.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Open file descriptors of `pid` that are sockets.
int sockets_of(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  char target[256];
  while (const dirent* e = ::readdir(d)) {
    const std::string path = dir + "/" + e->d_name;
    const ssize_t len = ::readlink(path.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<std::size_t>(len)).starts_with("socket:")) ++n;
  }
  ::closedir(d);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string binary = argc > 1 ? argv[1] : VTR_BINARY_PATH;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 5000;
  const int watch_seconds = argc > 3 ? std::atoi(argv[3]) : 100;

  vtr::test::FakeServer tracker;
  auto answer = vtr::test::Response::json(200, "[]");
  answer.delay = 50ms;
  tracker.on("GET", "/api/issues*", answer);

  auto server = vtr::test::Process::spawn(
      binary,
      {{}, {{"YOUTRACK_BASE_URL", tracker.url()}, {"YOUTRACK_TOKEN", "perm:bench"}, {"NO_COLOR", "1"}}, ""});
  server->write_line(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  if (!server->read_line(10s)) {
    std::fprintf(stderr, "no answer to initialize\n%s\n", server->stderr_text().c_str());
    return 1;
  }
  server->write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  const pid_t pid = server->pid();
  std::printf("sockets of the server before the burst: %d\n", sockets_of(pid));

  const auto start = Clock::now();
  for (int i = 1; i <= calls; ++i) {
    server->write_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                       R"(,"method":"tools/call","params":{"name":"search_issues","arguments":{}}})");
  }
  int answered = 0, failed = 0;
  while (answered < calls) {
    auto line = server->read_line(30s);
    if (!line) break;
    ++answered;
    if (line->find("\"isError\":true") != std::string::npos || line->find("\"error\"") != std::string::npos)
      ++failed;
  }
  const double burst_s = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("burst: %d calls answered (%d failed) in %.1f s, %zu tracker connections opened\n", answered,
              failed, burst_s, tracker.connection_count());

  const auto idle_from = Clock::now();
  for (int t = 0; t <= watch_seconds; t += 10) {
    std::this_thread::sleep_until(idle_from + std::chrono::seconds(t));
    std::printf("%3d s after the burst: %4d sockets held, %4zu connections to the tracker\n", t,
                sockets_of(pid), vtr::test::established_connections_to(tracker.port()));
    std::fflush(stdout);
  }
  server->close_stdin();
  server->wait();
  return answered == calls ? 0 : 1;
}
