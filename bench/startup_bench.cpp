// Start-up time of the stdio server without an interpreter in the way: from posix_spawn until
// initialize and tools/list are answered, and the resident memory right after.
//
// A floor run goes through the same harness with this program itself as the child, answering
// canned lines at once. It shows what process creation, dynamic loading and the pipes cost on
// this machine, so the server's own share is the difference of the medians. Server and floor runs
// alternate so that drift (frequency scaling, other load) hits both alike.
//
// The child is run by hand rather than through the tests' Process: that one reads the child's
// output on two threads of its own, whose start and hand-over would be timed with the child.
//
// Usage: startup_bench [path/to/vantorel] [runs]   (defaults: the built binary, 50)
// Prints figures only; exits non-zero when a run fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process_status.hpp"

using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTimeout = std::chrono::seconds(10);
constexpr int kWarmups = 3;

// The same bytes bench/startup.py sends, so that both benches time the same exchange.
constexpr std::string_view kInitialize =
    R"({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-11-25", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}})"
    "\n";
constexpr std::string_view kInitializedAndList =
    R"({"jsonrpc": "2.0", "method": "notifications/initialized"})"
    "\n"
    R"({"jsonrpc": "2.0", "id": 2, "method": "tools/list"})"
    "\n";

// What the floor child answers: enough for the checks the server's answers go through.
constexpr std::string_view kFloorInitialize =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25","capabilities":{},"serverInfo":{"name":"floor","version":"1"}}})"
    "\n";
constexpr std::string_view kFloorList =
    R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"floor","inputSchema":{"type":"object"}}]}})"
    "\n";

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whole lines from a pipe through a buffer: read one byte per system call, the ~20 KiB
// tools/list answer would cost more than the server takes to produce it. Every wait is bounded by
// poll, so that a hung child fails the bench instead of hanging it.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its newline; nullopt on end of output, an error or a timeout.
  std::optional<std::string> read_line() {
    const auto deadline = Clock::now() + kTimeout;
    std::size_t searched = 0;
    for (;;) {
      if (const auto nl = buffer_.find('\n', searched); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      searched = buffer_.size();
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Discards output until the writer closes its end, which a child does by exiting.
  bool read_to_eof() {
    const auto deadline = Clock::now() + kTimeout;
    while (fill(deadline)) buffer_.clear();
    return eof_;
  }

  const std::string& error() const { return error_; }

 private:
  bool fill(Clock::time_point deadline) {
    char chunk[64 * 1024];
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        error_ = "no answer within 10 s";
        return false;
      }
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) {
        error_ = errno_text("poll");
        return false;
      }
      if (ready <= 0) continue;  // interrupted or timed out: the deadline check decides
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno_text("read");
        return false;
      }
      if (n == 0) {
        eof_ = true;
        error_ = "output ended";
        return false;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  int fd_;
  std::string buffer_;
  std::string error_;
  bool eof_ = false;
};

// A child with stdin and stdout on pipes and stderr on /dev/null. A run that is given up kills
// and reaps it here, so no failure leaves a process behind.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    close_stdin();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // `started` is taken right before posix_spawn: setting up the pipes is not start-up time.
  bool spawn(char* const argv[], char* const envp[], Clock::time_point& started, std::string& error) {
    // Close-on-exec keeps the parent's ends out of the child; dup2 clears the flag on the
    // child's copies at 0 and 1.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return fail(error, errno_text("pipe2"));
    in_ = in[1];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      return fail(error, errno_text("pipe2"));
    }
    out_ = out[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    started = Clock::now();
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      return fail(error, std::string("posix_spawn ") + argv[0] + ": " + std::strerror(rc));
    }
    return true;
  }

  pid_t pid() const { return pid_; }
  int in() const { return in_; }
  int out() const { return out_; }

  void close_stdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Reaps a child that has closed its output; its exit status tells whether it shut down cleanly.
  bool reap(std::string& error) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (done < 0) return fail(error, errno_text("waitpid"));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    return fail(error, WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                           : "exited with status " + std::to_string(WEXITSTATUS(status)));
  }

 private:
  static bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string shorten(std::string_view line) {
  return std::string(line.substr(0, 300)) + (line.size() > 300 ? "..." : "");
}

struct Sample {
  double ms = 0;
  long rss_kib = 0;
  std::size_t tools = 0;
};

// One run: spawn, initialize, tools/list, then a clean shutdown on end of input.
std::optional<Sample> run_once(char* const argv[], char* const envp[], std::string& error) {
  const auto fail = [&](std::string text) {
    error = std::move(text);
    return std::optional<Sample>();
  };
  Child child;
  Clock::time_point start;
  if (!child.spawn(argv, envp, start, error)) return std::nullopt;
  LineReader out(child.out());

  if (!write_all(child.in(), kInitialize)) return fail(errno_text("writing initialize"));
  const auto init = out.read_line();
  if (!init) return fail("initialize: " + out.error());
  if (init->find("\"result\"") == std::string::npos)
    return fail("initialize answered without a result: " + shorten(*init));

  if (!write_all(child.in(), kInitializedAndList)) return fail(errno_text("writing tools/list"));
  const auto list = out.read_line();
  const auto stop = Clock::now();
  if (!list) return fail("tools/list: " + out.error());

  Sample sample;
  sample.ms = std::chrono::duration<double, std::milli>(stop - start).count();
  const auto rss = rss_kib(child.pid());
  if (!rss) return fail("no VmRSS in /proc/" + std::to_string(child.pid()) + "/status");
  sample.rss_kib = *rss;
  if (list->find("\"result\"") == std::string::npos)
    return fail("tools/list answered without a result: " + shorten(*list));
  // Every tool has exactly one input schema, while "name" also appears inside schemas.
  sample.tools = count(*list, "\"inputSchema\"");

  child.close_stdin();
  if (!out.read_to_eof()) return fail("shutdown: " + out.error());
  if (!child.reap(error)) return std::nullopt;
  return sample;
}

// The floor child: the least any stdio server has to do for the same exchange.
int floor_child() {
  LineReader in(STDIN_FILENO);
  if (!in.read_line() || !write_all(STDOUT_FILENO, kFloorInitialize)) return 1;
  if (!in.read_line() || !in.read_line() || !write_all(STDOUT_FILENO, kFloorList)) return 1;
  return in.read_to_eof() ? 0 : 1;
}

// Quantiles picked as bench/startup.py does, so that both print comparable figures.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--floor") return floor_child();

  std::string binary = argc > 1 ? argv[1] : VTR_BINARY_PATH;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
  if (runs < 1) {
    std::fprintf(stderr, "usage: startup_bench [path/to/vantorel] [runs]\n");
    return 2;
  }
  // A child that dies early must show up as a failed write, not kill the bench.
  ::signal(SIGPIPE, SIG_IGN);

  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {"YOUTRACK_BASE_URL=https://tracker.example.com",
                                  "YOUTRACK_TOKEN=perm:bench", "NO_COLOR=1",
                                  std::string("PATH=") + (path ? path : "")};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string self = "/proc/self/exe", floor_flag = "--floor";
  char* server_argv[] = {binary.data(), nullptr};
  char* floor_argv[] = {self.data(), floor_flag.data(), nullptr};

  std::vector<double> times, floor_times, rss;
  std::size_t tools = 0;
  std::string error;
  for (int i = 0; i < kWarmups + runs; ++i) {
    const auto server = run_once(server_argv, envp.data(), error);
    if (!server) {
      std::fprintf(stderr, "server run failed: %s\n", error.c_str());
      return 1;
    }
    const auto floor = run_once(floor_argv, envp.data(), error);
    if (!floor) {
      std::fprintf(stderr, "floor run failed: %s\n", error.c_str());
      return 1;
    }
    if (i < kWarmups) continue;
    times.push_back(server->ms);
    rss.push_back(static_cast<double>(server->rss_kib) / 1024);
    tools = server->tools;
    floor_times.push_back(floor->ms);
  }

  std::printf("runs: %d (after %d warm-up runs)\n", runs, kWarmups);
  std::printf("spawn -> initialize + tools/list answered: median %.2f ms, min %.2f ms, p90 %.2f ms\n",
              median(times), *std::min_element(times.begin(), times.end()), quantile(times, 0.9));
  std::printf("floor (same harness, a child answering canned lines): median %.2f ms\n", median(floor_times));
  std::printf("RSS after start (VmRSS): median %.1f MiB, max %.1f MiB\n", median(rss),
              *std::max_element(rss.begin(), rss.end()));
  std::printf("tools listed: %zu\n", tools);
  return 0;
}
