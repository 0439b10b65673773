// What a tools/call adds on top of the tracker request it makes: the real binary over stdio,
// search_issues against the fake tracker, which answers "[]" at once.
//
// Three round trips are timed, interleaved so that drift hits all three alike:
//   ping       the stdio round trip alone (pipes, framing, dispatch),
//   GET        the same search GET sent straight to the fake tracker over a kept-alive curl
//              connection (the tracker's own cost plus loopback HTTP),
//   tools/call search_issues through the server.
//   refused    create_issue with a blank summary: the whole MCP and tool path (argument decoding,
//              client resolution, the check, the error answer) without a tracker request.
// The overhead of the tool path is tools/call - ping - GET (medians); refused - ping is the
// share of the MCP and tool layers alone, the rest is the tracker client's asynchronous path.
//
// Usage: tool_call_bench [path/to/vantorel] [calls]   (defaults: the built binary, 2000)
// Prints figures only.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fake_server.hpp"
#include "support/process.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kSearch =
    "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name)),"
    "assignee(fullName,login)&query=";

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Figures {
  std::vector<double> samples;
  double at(double q) const {
    std::vector<double> s = samples;
    std::sort(s.begin(), s.end());
    return s[static_cast<std::size_t>(q * static_cast<double>(s.size() - 1))];
  }
  double median() const { return at(0.5); }
};

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
  return size * n;
}

bool expect_line(vtr::test::Process& p, const char* needle) {
  auto line = p.read_line(10s);
  if (!line || line->find(needle) == std::string::npos) {
    std::fprintf(stderr, "unexpected answer: %s\n%s\n", line ? line->c_str() : "(none)",
                 p.stderr_text().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string binary = argc > 1 ? argv[1] : VTR_BINARY_PATH;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 2000;

  vtr::test::FakeServer tracker;
  tracker.on("GET", "/api/issues*", vtr::test::Response::json(200, "[]"));

  auto server = vtr::test::Process::spawn(
      binary,
      {{}, {{"YOUTRACK_BASE_URL", tracker.url()}, {"YOUTRACK_TOKEN", "perm:bench"}, {"NO_COLOR", "1"}}, ""});
  server->write_line(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  if (!expect_line(*server, "\"result\"")) return 1;
  server->write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  CURL* curl = curl_easy_init();
  const std::string url = tracker.url() + kSearch;
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer perm:bench");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);

  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string call =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_issues","arguments":{}}})";

  const std::string refused =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"create_issue","arguments":{"project_short_name":"P","summary":" "}}})";

  Figures ping_us, get_us, call_us, refused_us;
  const int warmup = std::max(50, calls / 10);
  for (int i = 0; i < warmup + calls; ++i) {
    const bool keep = i >= warmup;
    // Each server message follows a plain GET, so that the server has sat idle for the same time
    // before each of them: how long an idle processor takes to wake up depends on how long it
    // has been idle.
    const auto get = [&]() -> bool {
      auto t0 = Clock::now();
      if (curl_easy_perform(curl) != CURLE_OK) return false;
      if (keep) get_us.samples.push_back(micros(Clock::now() - t0));
      return true;
    };
    const auto exchange = [&](const std::string& message, const char* needle, Figures& figures) {
      auto t0 = Clock::now();
      server->write_line(message);
      if (!expect_line(*server, needle)) return false;
      if (keep) figures.samples.push_back(micros(Clock::now() - t0));
      return true;
    };
    if (!get() || !exchange(ping, "\"id\":1", ping_us)) return 1;
    if (!get() || !exchange(call, "\"text\":\"[]\"", call_us)) return 1;
    if (!get() || !exchange(refused, "summary is required", refused_us)) return 1;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  server->close_stdin();
  server->wait();

  std::printf("calls: %d (after %d warm-up rounds), tracker answers at once\n", calls, warmup);
  const auto row = [](const char* name, const Figures& f) {
    std::printf("%-28s median %8.1f us   p10 %8.1f us   p90 %8.1f us\n", name, f.median(), f.at(0.1),
                f.at(0.9));
  };
  row("ping over stdio", ping_us);
  row("plain GET to the tracker", get_us);
  row("tools/call search_issues", call_us);
  row("tools/call refused, no GET", refused_us);
  std::printf("added by the tool path (call - ping - GET, medians): %.1f us\n",
              call_us.median() - ping_us.median() - get_us.median());
  std::printf("  of which the MCP and tool layers (refused - ping, medians): %.1f us\n",
              refused_us.median() - ping_us.median());
  std::printf("tracker connections opened by the server and the bench: %zu\n", tracker.connection_count());
  return 0;
}
