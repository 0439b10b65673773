/*
 * Spawns a child on three pipes and keeps its standard output and error in memory, each filled by
 * a reader thread and waited on through that stream's mutex and condition variable. spawn starts
 * the error reader at once and the output reader unless output is held. wait reaps the child,
 * caches its status, closes standard input, starts a held reader and joins both readers. The
 * destructor kills a child not yet reaped and then closes and joins the same way.
 */
#include "support/process.hpp"

#include "support/fake_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace vtr::test {

// Every pipe end is close-on-exec, and the dup2 actions give the child flag-free copies on
// descriptors 0 to 2, so the other ends don't reach it.
std::unique_ptr<Process> Process::spawn(const std::string& path, ProcessOptions options) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_path.empty())
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  // The child starts with the default SIGINT disposition whatever the test runner set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text{path};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets exactly options.env: an empty Env is an empty environment, not the parent's.
  std::vector<std::string> env_text;
  for (auto& [k, v] : options.env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::unique_ptr<Process> p(new Process());
  const int rc = ::posix_spawn(&p->pid_, path.c_str(), &actions, &attr, argv.data(), envp.data());
  // The parent closes its copies of the child's ends because a reader sees end of file only once
  // every write end is closed, that is, when the child and anything it passed them to are gone.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed for " + path);
  p->stdin_fd_ = in[1];
  if (!options.stdin_path.empty()) p->close_stdin();
  p->held_stdout_fd_ = out[0];
  // A held pipe stays unread, so the child blocks once the pipe buffer fills, like a client that
  // stopped reading.
  if (!options.hold_stdout) p->resume_stdout();
  p->err_thread_ = std::thread([fd = err[0], s = &p->err_] { pump(fd, *s); });
  return p;
}

Process::~Process() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
  close_stdin();
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

// Body of each reader thread: appends each chunk under the mutex and wakes waiters. End of file,
// or an error other than EINTR, marks the stream closed so waiters stop expecting more.
void Process::pump(int fd, Stream& stream) {
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    const std::lock_guard lock(stream.mutex);
    if (n <= 0) {
      stream.closed = true;
      stream.changed.notify_all();
      break;
    }
    stream.data.append(buffer, static_cast<std::size_t>(n));
    stream.changed.notify_all();
  }
  ::close(fd);
}

void Process::write(std::string_view bytes) {
  while (!bytes.empty() && stdin_fd_ >= 0) {
    const ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // the child stopped reading
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The pipe is non-blocking only during this call. A full pipe fails the write with EAGAIN and ends
// the loop, so a pipe with room for 65536 bytes takes 65536 of 100000.
std::size_t Process::write_available(std::string_view bytes) {
  if (stdin_fd_ < 0) return 0;
  const int flags = ::fcntl(stdin_fd_, F_GETFL);
  ::fcntl(stdin_fd_, F_SETFL, flags | O_NONBLOCK);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(stdin_fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // full (or the child stopped reading)
    written += static_cast<std::size_t>(n);
  }
  ::fcntl(stdin_fd_, F_SETFL, flags);
  return written;
}

bool Process::wait_writable(std::chrono::milliseconds timeout) {
  if (stdin_fd_ < 0) return false;
  pollfd fd{stdin_fd_, POLLOUT, 0};
  return ::poll(&fd, 1, static_cast<int>(timeout.count())) > 0 && (fd.revents & POLLOUT) != 0;
}

void Process::resume_stdout() {
  if (held_stdout_fd_ < 0) return;
  out_thread_ = std::thread([fd = held_stdout_fd_, s = &out_] { pump(fd, *s); });
  held_stdout_fd_ = -1;
}

void Process::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

// Waits for a buffered line feed or the end of the stream. A last line without a line feed is
// never returned here and stays for rest_of_stdout.
std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
  std::unique_lock lock(out_.mutex);
  const bool ready = out_.changed.wait_for(lock, timeout, [&] {
    return out_.data.find('\n') != std::string::npos || out_.closed;
  });
  const auto newline = out_.data.find('\n');
  if (!ready || newline == std::string::npos) return std::nullopt;
  std::string line = out_.data.substr(0, newline);
  out_.data.erase(0, newline + 1);
  return line;
}

std::string Process::stderr_text() {
  const std::lock_guard lock(err_.mutex);
  return err_.data;
}

// A closed stream also ends the wait, so a child that exits without the needle gives false at once
// instead of after the timeout; the second find tells the two cases apart.
bool Process::wait_for_stderr(std::string_view needle, std::chrono::milliseconds timeout) {
  std::unique_lock lock(err_.mutex);
  return err_.changed.wait_for(lock, timeout, [&] {
    return err_.data.find(needle) != std::string::npos || err_.closed;
  }) && err_.data.find(needle) != std::string::npos;
}

void Process::send_signal(int sig) { ::kill(pid_, sig); }

// Polls waitpid every 5 ms. On time-out it returns a default ExitStatus (exited false, code -1)
// and leaves the child unreaped, so a later call can try again.
ExitStatus Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int raw = 0;
  while (true) {
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  status_ = s;
  close_stdin();
  resume_stdout();
  // The streams end when the process (and anything holding its pipes) is gone.
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  return s;
}

std::string Process::rest_of_stdout() {
  const std::lock_guard lock(out_.mutex);
  return out_.data;
}

std::string binary_from_env(const char* name) {
  const char* path = std::getenv(name);
  if (path == nullptr && std::string_view(name) == "VTR_TOOLBOX_BINARY") return VTR_TOOLBOX_PATH;
  if (path == nullptr) throw std::runtime_error(std::string(name) + " is not set");
  return path;
}

Env server_env() {
  return {{"YOUTRACK_BASE_URL", "https://tracker.example.com/"},
          {"YOUTRACK_TOKEN", "perm:test-token"},
          {"NO_COLOR", "1"}};
}

// Every pair with the name is removed and a new value is appended last:
// with({{"A","1"},{"B","2"}}, "A", "3") gives {{"B","2"},{"A","3"}}.
Env with(Env env, const std::string& name, std::optional<std::string> value) {
  std::erase_if(env, [&](const auto& kv) { return kv.first == name; });
  if (value) env.emplace_back(name, std::move(*value));
  return env;
}

// Only an "Address already in use" failure retries, after reaping that attempt. After ten such
// failures the last, already reaped process is returned; readiness or any other failure ends the
// loop at once.
ServingProcess start_on_free_port(const std::function<std::unique_ptr<Process>(unsigned short port)>& start,
                                  std::string_view ready, std::chrono::milliseconds timeout) {
  constexpr int kAttempts = 10;
  ServingProcess serving;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    serving.port = unused_port();
    serving.process = start(serving.port);
    if (serving.process->wait_for_stderr(ready, timeout)) break;
    if (serving.process->stderr_text().find("Address already in use") == std::string::npos) break;
    serving.process->wait();
  }
  return serving;
}

}  // namespace vtr::test
