// Start-up: the transport choice, the checks of the tracker settings and the final report, seen
// from outside the real binary (standard error and exit code), plus the pure parsers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "main/transport.hpp"
#include "server/env.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"

namespace {

using namespace vtr::test;

// The error text shows the value after trimming and lower-casing, so "GRPC" is reported as "grpc"
// and a blank-only value as "". A blank inside the word is kept, so "st dio" is rejected. A
// leading no-break space (U+00A0) is trimmed like ASCII blanks.
TEST(ParseTransport, TrimsAndIgnoresAsciiCase) {
  struct Case {
    const char* value;
    const char* error;  // nullptr: accepted
    // Left value-initialised by `{}` in the error cases, where it is never read.
    vantorel::Transport transport;
  };
  const Case cases[] = {
      {"http", nullptr, vantorel::Transport::Http},
      {"HTTP", nullptr, vantorel::Transport::Http},
      {" \tstdio\n", nullptr, vantorel::Transport::Stdio},
      {"\u00a0stdio", nullptr, vantorel::Transport::Stdio},
      {"", "unknown transport \"\"; expected `stdio` or `http`", {}},
      {"  ", "unknown transport \"\"; expected `stdio` or `http`", {}},
      {"GRPC", "unknown transport \"grpc\"; expected `stdio` or `http`", {}},
      {"st dio", "unknown transport \"st dio\"; expected `stdio` or `http`", {}},
  };
  for (const Case& c : cases) {
    auto t = vantorel::parse_transport(c.value);
    if (c.error == nullptr) {
      // ASSERT rather than EXPECT, so a rejected value stops the test before `*t` is read.
      ASSERT_TRUE(t) << c.value;
      EXPECT_EQ(*t, c.transport) << c.value;
    } else {
      ASSERT_FALSE(t) << c.value;
      EXPECT_EQ(t.error().message(), c.error);
    }
  }
}

// absolute_url_error returns an empty optional on success, otherwise the reason. Text before a
// colon counts as a scheme, so "localhost:8080" and "foo+bar:whatever" pass. A bare host or a path
// has no scheme and fails as relative.
TEST(AbsoluteUrl, SchemeRequiredAnySchemeAccepted) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://tracker.example.com/", nullptr},
      {"https://tracker.example.com///", nullptr},
      {"http://127.0.0.1:8080/youtrack", nullptr},
      {"http://[::1]:8080", nullptr},
      {"foo+bar:whatever", nullptr},
      {"localhost:8080", nullptr},
      {"tracker.example.com", "relative URL without a base"},
      {"/youtrack", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"http://", "empty host"},
      {"https://host:99999/", "invalid port number"},
      {"https://ho st/", "invalid domain character"},
  };
  for (const auto& [url, error] : cases) {
    auto e = vantorel::server::absolute_url_error(url);
    // The message on the accepted branch dereferences `e`. gtest evaluates it only when the check
    // fails, that is, when `e` holds a reason.
    if (error == nullptr)
      EXPECT_FALSE(e) << url << ": " << *e;
    else
      EXPECT_EQ(e.value_or("(accepted)"), error) << url;
  }
}

// The binary started with standard input from /dev/null: every case ends before or at the
// handshake, so stdin never matters beyond that.
struct StartCase {
  const char* name;
  // Passed to the binary as its arguments, in order.
  std::vector<std::string> args;
  // The complete environment of the child. A std::nullopt given to `with` removes the variable.
  Env env;
  std::string stderr_text;  // exact, for reports without log lines
};

// Each case runs the real binary with stdin on /dev/null and must exit 1, print exactly the
// expected report and nothing on stdout. Together the cases pin down option parsing: the word
// after a bare `--transport` is always taken as its value, even when it starts with `--`. Only the
// first `--transport` counts, and the environment value is matched without regard to case.
TEST(Startup, FailuresReportTheirChainAndExitOne) {
  const Env base = server_env();
  // The http transport starts with its own configuration, and the tracker settings of stdio are
  // not all of it: reaching its first check shows that http was chosen.
  const std::string http_chosen =
      "Error: VTR_PUBLIC_BASE_URL environment variable is required\n\nCaused by:\n    environment "
      "variable not found\n";
  // The checks stop at the first failure. With both YOUTRACK variables removed, only the base URL
  // is reported, so it is checked before the token.
  const StartCase cases[] = {
      {"option last", {"--transport"}, base,
       "Error: `--transport` requires a value (`stdio` or `http`)\n"},
      {"empty attached value", {"--transport="}, base,
       "Error: unknown transport \"\"; expected `stdio` or `http`\n"},
      {"option followed by option", {"--transport", "--verbose"}, base,
       "Error: unknown transport \"--verbose\"; expected `stdio` or `http`\n"},
      {"http by option", {"--transport", "http"}, base, http_chosen},
      {"http attached, capitals and blanks", {"--transport= HTTP "}, base, http_chosen},
      {"http from the environment", {}, with(base, "VTR_TRANSPORT", "Http"), http_chosen},
      {"first occurrence wins", {"--transport=http", "--transport=stdio"}, base, http_chosen},
      {"environment blank", {}, with(base, "VTR_TRANSPORT", " "),
       "Error: unknown transport \"\"; expected `stdio` or `http`\n"},
      {"environment unknown, lower-cased", {}, with(base, "VTR_TRANSPORT", "SSE"),
       "Error: unknown transport \"sse\"; expected `stdio` or `http`\n"},
      {"environment not UTF-8", {}, with(base, "VTR_TRANSPORT", "st\xff"),
       "Error: reading VTR_TRANSPORT\n\nCaused by:\n    environment variable was not valid "
       "unicode: \"st\\xFF\"\n"},
      {"base URL missing (token missing too)", {},
       with(with(base, "YOUTRACK_BASE_URL", std::nullopt), "YOUTRACK_TOKEN", std::nullopt),
       "Error: YOUTRACK_BASE_URL environment variable is required\n\nCaused by:\n    environment "
       "variable not found\n"},
      {"base URL without scheme", {}, with(base, "YOUTRACK_BASE_URL", "tracker.example.com"),
       "Error: YOUTRACK_BASE_URL is not a valid URL: tracker.example.com\n\nCaused by:\n    "
       "relative URL without a base\n"},
      {"token missing", {}, with(base, "YOUTRACK_TOKEN", std::nullopt),
       "Error: YOUTRACK_TOKEN environment variable is required\n\nCaused by:\n    environment "
       "variable not found\n"},
  };
  for (const StartCase& c : cases) {
    // The third field names the file opened as the child's standard input.
    auto p = Process::spawn(binary_from_env("VTR_BINARY"), {c.args, c.env, "/dev/null"});
    const ExitStatus s = p->wait();
    EXPECT_TRUE(s.exited) << c.name;
    EXPECT_EQ(s.code, 1) << c.name;
    EXPECT_EQ(p->stderr_text(), c.stderr_text) << c.name;
    EXPECT_EQ(p->rest_of_stdout(), "") << c.name;
  }
}

// VTR_TRANSPORT=nonsense would fail on its own, so reaching the stdio run shows that a valid
// option overrides it. In the second list, `--Transport=http` and `--transportx` are neither taken
// as the option nor rejected, so only `--transport=stdio` decides.
TEST(Startup, OptionNamingStdioBeatsAnInvalidEnvironmentValue) {
  // Reaches the stdio run, which then ends at the empty input: the transport was accepted.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--transport", "stdio"}, {"--Transport=http", "--transportx", "--transport=stdio"}}) {
    auto p = Process::spawn(binary_from_env("VTR_BINARY"),
                            {args, with(server_env(), "VTR_TRANSPORT", "nonsense"), "/dev/null"});
    EXPECT_EQ(p->wait().code, 1);
    EXPECT_NE(p->stderr_text().find("Error: connection closed: initialize request"), std::string::npos);
  }
}

// The name carries the process id, so test processes running side by side do not share the file.
// Opening with ofstream truncates any leftover file of the same name.
std::string empty_file() {
  const auto path = std::filesystem::temp_directory_path() /
                    ("vtr-empty-" + std::to_string(::getpid()) + ".jsonl");
  std::ofstream(path).close();
  return path.string();
}

// /dev/null and an empty regular file must give the same log. It has two lines with UTC timestamps
// to the microsecond, the level padded to five characters, then the unfiltered final report. The
// terminal warning must not appear, because neither input is a terminal.
TEST(Startup, InputEndingBeforeInitializeIsReported) {
  const std::string file = empty_file();
  for (const std::string& stdin_path : {std::string("/dev/null"), file}) {
    auto p = Process::spawn(binary_from_env("VTR_BINARY"), {{}, server_env(), stdin_path});
    const ExitStatus s = p->wait();
    EXPECT_EQ(s.code, 1);
    const std::string err = p->stderr_text();
    const std::regex layout(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO vantorel: starting vantorel on "
        "stdio instance=https://tracker.example.com/\n"
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z ERROR vantorel: no MCP client is "
        "attached to stdin: [^\n]*is not the cause here\\.\n"
        "Error: connection closed: initialize request\n");
    EXPECT_TRUE(std::regex_match(err, layout)) << err;
    EXPECT_EQ(err.find("stdin is a terminal"), std::string::npos);
    EXPECT_EQ(p->rest_of_stdout(), "");
  }
  std::filesystem::remove(file);
}

// A terminal on standard input is only warned about: the run still waits for the client, and
// ending the terminal's input (Ctrl-D) is the same missing client as an empty file.
TEST(Startup, TerminalInputIsWarnedAboutAndThenServed) {
  // Opens a pseudo-terminal so the child's stdin is a real terminal. O_NOCTTY keeps it from
  // becoming the test process's controlling terminal. grantpt and unlockpt must succeed before the
  // path from ptsname can be opened.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  auto p = Process::spawn(binary_from_env("VTR_BINARY"), {{}, server_env(), terminal});
  // Waits until the run is on stdio before sending end of input. In the default canonical mode,
  // the Ctrl-D byte on an empty line makes the child's read return zero bytes, the same end as an
  // empty file.
  ASSERT_TRUE(p->wait_for_stderr("starting vantorel on stdio"));
  ASSERT_EQ(::write(master, "\x04", 1), 1);
  const ExitStatus s = p->wait();
  ::close(master);
  EXPECT_EQ(s.code, 1);
  const std::string err = p->stderr_text();
  // Timestamps are matched loosely with \S+. Only the order of lines and the WARN, INFO and ERROR
  // texts matter here.
  const std::regex layout(
      "\\S+  WARN vantorel: stdin is a terminal; stdio mode expects to be launched by an MCP "
      "client that owns stdin/stdout, not run interactively\\. For a long-lived service set "
      "VTR_TRANSPORT=http \\(see docs/deployment\\.md\\)\\.\n"
      "\\S+  INFO vantorel: starting vantorel on stdio instance=https://tracker.example.com/\n"
      "\\S+ ERROR vantorel: no MCP client is attached to stdin: [^\n]*\n"
      "Error: connection closed: initialize request\n");
  EXPECT_TRUE(std::regex_match(err, layout)) << err;
}

// VTR_LOG filters only the log lines: an empty filter or commas alone log nothing, and a filter
// naming another target drops ours. A filter with one unparsable piece is dropped as a whole, so
// the default INFO line reappears. NO_COLOR disables colour only when set and non-empty. Colour is
// detected by the presence of an ANSI escape sequence.
TEST(Startup, LogFilterAndColour) {
  struct Case {
    const char* name;
    std::optional<std::string> filter;
    std::optional<std::string> no_color;
    bool info_line;
    bool colour;
  };
  const Case cases[] = {
      {"default", std::nullopt, "1", true, false},
      {"empty filter logs nothing", "", "1", false, false},
      {"only commas log nothing", ",,", "1", false, false},
      {"filter without our target", "sablewick=trace", "1", false, false},
      {"invalid piece falls back to the default", "vantorel=error,vantorel=loud", "1", true, false},
      {"empty NO_COLOR keeps colour", std::nullopt, "", true, true},
      {"unset NO_COLOR keeps colour", std::nullopt, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    Env env = with(with(server_env(), "VTR_LOG", c.filter), "NO_COLOR", c.no_color);
    auto p = Process::spawn(binary_from_env("VTR_BINARY"), {{}, env, "/dev/null"});
    EXPECT_EQ(p->wait().code, 1) << c.name;
    const std::string err = p->stderr_text();
    EXPECT_EQ(err.find("starting vantorel on stdio") != std::string::npos, c.info_line) << c.name;
    EXPECT_EQ(err.find("\x1b[") != std::string::npos, c.colour) << c.name;
    // The final report is never filtered and never coloured.
    EXPECT_TRUE(err.ends_with("\nError: connection closed: initialize request\n") ||
                err == "Error: connection closed: initialize request\n")
        << c.name << ": " << err;
  }
}

// Reads the Linux /proc map of the process and looks for any mapped path containing "libcurl". If
// the file cannot be opened, nothing is read and the answer is false.
bool maps_libcurl(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libcurl") != std::string::npos;
}

// Start-up does not pay for libcurl and its libraries: the first tracker request loads it.
TEST(Startup, LibcurlIsLoadedByTheFirstTrackerRequest) {
  FakeServer tracker;
  tracker.on("GET", "/api/issues*", Response::json(200, "[]"));
  auto p = Process::spawn(binary_from_env("VTR_BINARY"),
                          {{}, with(server_env(), "YOUTRACK_BASE_URL", tracker.url()), ""});
  p->write_line(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  // The initialize reply must arrive before the initialized notification is sent, following the
  // handshake order.
  ASSERT_TRUE(p->read_line()) << p->stderr_text();
  p->write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  p->write_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  ASSERT_TRUE(p->read_line()) << p->stderr_text();
  // After the handshake and a tools/list reply, nothing has needed the tracker, so libcurl must
  // still be absent.
  EXPECT_FALSE(maps_libcurl(p->pid()));

  p->write_line(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_issues","arguments":{}}})");
  auto answer = p->read_line();
  ASSERT_TRUE(answer) << p->stderr_text();
  // The tracker's body "[]" comes back unchanged as the tool's text, which proves the request
  // reached the fake server.
  EXPECT_NE(answer->find(R"("text":"[]")"), std::string::npos) << *answer;
  EXPECT_TRUE(maps_libcurl(p->pid()));
  p->close_stdin();
  // Closing input after a completed handshake is a normal end, so the exit code is 0, unlike the
  // exit code 1 of the runs above that end before initialize.
  EXPECT_EQ(p->wait().code, 0);
}

}  // namespace
