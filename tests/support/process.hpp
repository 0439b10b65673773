// Runs a program as a child process over pipes, the way an MCP client runs the server: write to
// its standard input, read its standard output line by line and its standard error as text.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vtr::test {

using Env = std::vector<std::pair<std::string, std::string>>;

struct ProcessOptions {
  std::vector<std::string> args;  // after the program name
  Env env;                        // the whole environment of the child
  // Standard input: a pipe the test writes (empty), or this file opened for reading.
  std::string stdin_path;
  // Standard output is left unread until resume_stdout() (or the end of the process): a client
  // that has stopped reading.
  bool hold_stdout = false;
};

struct ExitStatus {
  bool exited = false;  // false: ended by a signal (or still running after the wait)
  int code = -1;
  int signal = 0;
};

class Process {
 public:
  static std::unique_ptr<Process> spawn(const std::string& path, ProcessOptions options);
  ~Process();

  pid_t pid() const { return pid_; }

  void write(std::string_view bytes);
  void write_line(std::string_view line) { write(std::string(line) + "\n"); }
  // Writes what standard input takes at once, without blocking; returns the bytes written.
  std::size_t write_available(std::string_view bytes);
  // Waits until standard input takes more bytes; false when it did not within `timeout`.
  bool wait_writable(std::chrono::milliseconds timeout);
  void close_stdin();
  // Starts reading standard output when it was held.
  void resume_stdout();

  // The next line of standard output (without its line feed); nothing on time-out or end.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything written to standard error so far.
  std::string stderr_text();
  // Waits until standard error holds `needle`.
  bool wait_for_stderr(std::string_view needle,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

  void send_signal(int sig);
  // Waits for the end of the process and of its output streams.
  ExitStatus wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Standard output left unread after the process ended.
  std::string rest_of_stdout();

 private:
  struct Stream {
    std::mutex mutex;
    std::condition_variable changed;
    std::string data;
    bool closed = false;
  };
  Process() = default;
  static void pump(int fd, Stream& stream);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int held_stdout_fd_ = -1;  // the unread standard output, until resume_stdout()
  Stream out_, err_;
  std::thread out_thread_, err_thread_;
  std::optional<ExitStatus> status_;
};

// The path of the program under test, from the environment variable `name` (VTR_BINARY, set by
// vtr_add_test). VTR_TOOLBOX_BINARY defaults to the toolbox built beside the tests.
std::string binary_from_env(const char* name);

// The base environment of a server under test: a tracker URL and token, colour off.
Env server_env();
// `env` with `name` set to `value` (replacing an earlier value), or removed when value is none.
Env with(Env env, const std::string& name, std::optional<std::string> value);

// A server program listening on a loopback port of the test's choosing.
struct ServingProcess {
  std::unique_ptr<Process> process;
  unsigned short port = 0;
};

// Starts a server with `start(port)` on a loopback port that was free a moment before, and waits
// until its standard error says `ready`. Another test may bind that port between the check and
// the server's own bind ("Address already in use"): the start is then tried again on another
// port. Any other failure is handed back as it is, for the test to report.
ServingProcess start_on_free_port(const std::function<std::unique_ptr<Process>(unsigned short port)>& start,
                                  std::string_view ready,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vtr::test
