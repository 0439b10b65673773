// FakeServer: a real HTTP/1.1 server on 127.0.0.1 that plays the tracker (or Hub) in tests.
//
// It listens on an ephemeral port and serves on its own thread, asynchronously, so any number of
// connections and delayed answers proceed in parallel. Answers are scripted per route; every
// request is recorded for assertions.
//
//   FakeServer srv;
//   srv.on("GET", "/api/issues/X-1", Response::json(200, R"({"id":"1"})"));
//   srv.on("GET", "/api/slow", {Response{503}, Response{503}, Response{200, "ok"}});
//   ... client request to srv.url() + "/api/issues/X-1" ...
//   EXPECT_EQ(srv.requests().at(0).header("authorization"), "Bearer t");
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtr::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One scripted answer. Headers are written in order and byte for byte; Content-Length is added
// unless `headers` already holds one.
struct Response {
  Response() = default;
  Response(unsigned s, std::string b = {}, Headers h = {})
      : status(s), body(std::move(b)), headers(std::move(h)) {}

  unsigned status = 200;
  std::string body;
  Headers headers;
  std::chrono::milliseconds delay{0};  // wait this long before answering
  // Declare this many body bytes but send only `body`, then close: a cut-off body.
  std::optional<std::size_t> declared_length;
  // Send the body as one chunk of the chunked coding, with no length declared.
  bool chunked = false;
  // With declared_length, chunked or raw: leave the connection open after what was sent (a
  // chunked body then lacks its last chunk) instead of closing it, so that the answer stalls.
  bool stall = false;
  // Send the head at once, then the body one byte at a time, this long apart.
  std::chrono::milliseconds trickle{0};
  bool close = false;             // close the connection after answering
  bool drop_connection = false;   // close without answering at all
  // Sent as it stands in place of an HTTP answer, then the connection is closed: a peer that
  // does not speak HTTP.
  std::optional<std::string> raw;

  static Response text(unsigned status, std::string body);
  static Response json(unsigned status, std::string body);
  static Response html(unsigned status, std::string body);
  static Response redirect(unsigned status, std::string location);
};

// A request as the server received it.
struct Request {
  std::string method;
  std::string target;  // path and query, as sent
  Headers headers;     // in the order received, names as sent
  std::string body;
  std::chrono::steady_clock::time_point received;

  // The path without the query.
  std::string_view path() const;
  // The first value of a header, names compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

using Handler = std::function<Response(const Request&)>;

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Routes. `target` matches the whole target (path and query) exactly, or the path alone when
  // it holds no "?"; a target ending in "*" matches every target that starts with the rest.
  // The route registered last wins among several that match. Unmatched requests get 404.
  void on(std::string method, std::string target, Response response);
  // Answers in turn; the last one is repeated once the sequence is used up.
  void on(std::string method, std::string target, std::vector<Response> sequence);
  void on(std::string method, std::string target, Handler handler);

  // "http://127.0.0.1:<port>", without a trailing "/".
  std::string url() const;
  unsigned short port() const;

  std::vector<Request> requests() const;
  std::size_t request_count() const;
  void clear_requests();
  // Connections accepted so far (tells whether a client reuses its connections).
  std::size_t connection_count() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A loopback port with nothing listening on it (bound once, then closed).
unsigned short unused_port();

}  // namespace vtr::test
