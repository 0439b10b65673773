/*
 * Serves scripted HTTP answers on a loopback listener driven by one background thread. The
 * constructor binds a port chosen by the OS, spawns accept_loop on the private io_context and
 * starts the thread. Each accepted connection gets its own session coroutine: it parses requests
 * with Beast, passes them to Impl::answer, and writes the Response as shaped by its delay,
 * trickle, chunked, stall and close settings. Sessions and the on/requests methods share the route
 * list and request log under one mutex, so tests can add routes and read the log while sessions
 * run. The destructor posts the close and stop onto the server thread and joins it.
 */
#include "support/fake_server.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdio>
#include <mutex>
#include <thread>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace vtr::test {

namespace {

// Compares byte by byte after folding only ASCII A–Z to lower case, so "Content-Length" equals
// "content-length"; strings of different sizes are never equal.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto l = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

struct Route {
  std::string method;
  std::string target;
  Handler handler;

  bool matches(const Request& r) const {
    if (method != r.method) return false;
    if (target.ends_with('*')) {
      return std::string_view(r.target).starts_with(std::string_view(target).substr(0, target.size() - 1));
    }
    if (target == r.target) return true;
    return target.find('?') == std::string::npos && target == r.path();
  }
};

// Builds the whole answer as one string: a status line with Beast's standard reason text, the
// scripted headers in order, then the framing. With declared_length, Content-Length states that
// number while only body follows, and Connection: close tells the client the connection ends
// there.
std::string serialize(const Response& r) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " ";
  out += std::string(http::obsolete_reason(static_cast<http::status>(r.status)));
  out += "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : r.headers) {
    if (iequals(name, "content-length")) has_length = true;
    out += name + ": " + value + "\r\n";
  }
  if (r.chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (!has_length) {
    // A scripted Content-Length header suppresses this one. For example, body "abc" with
    // declared_length 10 writes "Content-Length: 10" followed by three bytes.
    out += "Content-Length: " + std::to_string(r.declared_length.value_or(r.body.size())) + "\r\n";
  }
  if (r.close || r.declared_length) out += "Connection: close\r\n";
  out += "\r\n";
  if (!r.chunked) return out + r.body;
  // The body goes out as one chunk with a hex size, so 300 bytes gives "12c\r\n". With stall, the
  // terminating zero chunk is left off and the body never ends.
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", r.body.size());
  out += size + r.body + "\r\n";
  if (!r.stall) out += "0\r\n\r\n";
  return out;
}

}  // namespace

Response Response::text(unsigned status, std::string body) {
  return Response{status, std::move(body), {{"Content-Type", "text/plain; charset=utf-8"}}};
}
Response Response::json(unsigned status, std::string body) {
  return Response{status, std::move(body), {{"Content-Type", "application/json"}}};
}
Response Response::html(unsigned status, std::string body) {
  return Response{status, std::move(body), {{"Content-Type", "text/html; charset=utf-8"}}};
}
Response Response::redirect(unsigned status, std::string location) {
  return Response{status, {}, {{"Location", std::move(location)}}};
}

std::string_view Request::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// Shared between the FakeServer and the server thread's lambda, so the io_context and acceptor
// outlive the thread even while the destructor runs.
struct FakeServer::Impl {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<Route> routes;
  std::vector<Request> log;
  // Incremented on the server thread and read from the test thread, which is why it is atomic
  // rather than guarded by the mutex.
  std::atomic<std::size_t> connections{0};

  // Logs every request, unmatched ones included. It then searches routes from the newest back, so
  // a later on() overrides an earlier one. The handler is copied out and called after the lock is
  // released, so the mutex is not held while the handler runs.
  Response answer(const Request& req) {
    Handler h;
    {
      std::lock_guard lock(mutex);
      log.push_back(req);
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (it->matches(req)) {
          h = it->handler;
          break;
        }
      }
    }
    if (!h) return Response::text(404, "no route for " + req.method + " " + req.target);
    return h(req);
  }

  // Ends when the accept is aborted or the acceptor is closed; other accept errors are skipped.
  // Each session is detached and interleaves with the others on the same single-threaded context.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) continue;
      ++connections;
      asio::co_spawn(ioc, session(this, std::move(socket)), asio::detached);
    }
  }

  // One connection: read a request, answer it, and go on while the connection stays open.
  // Sessions live inside `ioc`, which destroys them, so they refer to the server plainly.
  static asio::awaitable<void> session(Impl* self, tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (;;) {
      // A fresh parser for each request, because a Beast parser handles one message. The buffer
      // outlives it, so bytes of a pipelined next request are kept.
      http::request_parser<http::string_body> parser;
      parser.body_limit(256 * 1024 * 1024);
      co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto& msg = parser.get();
      Request req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      for (const auto& f : msg) req.headers.emplace_back(f.name_string(), f.value());
      req.body = std::move(msg.body());
      req.received = std::chrono::steady_clock::now();
      const bool keep_alive = msg.keep_alive();

      Response resp = self->answer(req);
      // The delay holds only this session; other connections keep being served on the same thread
      // meanwhile.
      if (resp.delay.count() > 0) {
        asio::steady_timer timer(socket.get_executor(), resp.delay);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      // Returning destroys the socket, which closes the connection without a single byte of
      // answer.
      if (resp.drop_connection) co_return;
      const std::string wire = resp.raw ? *resp.raw : serialize(resp);
      // Trickle applies only to serialized, non-chunked answers. The head is the wire minus the
      // body bytes, so a 5-byte body gives five timed one-byte writes after the head.
      if (resp.trickle.count() > 0 && !resp.raw && !resp.chunked) {
        const std::size_t head = wire.size() - resp.body.size();
        co_await asio::async_write(socket, asio::buffer(wire.data(), head),
                                   asio::redirect_error(asio::use_awaitable, ec));
        for (std::size_t i = head; i < wire.size() && !ec; ++i) {
          asio::steady_timer timer(socket.get_executor(), resp.trickle);
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          co_await asio::async_write(socket, asio::buffer(&wire[i], 1),
                                     asio::redirect_error(asio::use_awaitable, ec));
        }
      } else {
        co_await asio::async_write(socket, asio::buffer(wire), asio::redirect_error(asio::use_awaitable, ec));
      }
      // Reads and discards until the client closes or resets. The client thus sees an answer that
      // never completes rather than a closed connection.
      if (!ec && (resp.declared_length || resp.chunked || resp.raw) && resp.stall) {
        // Hold the connection until the client gives up on it.
        char sink[512];
        while (!ec) co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
      // The connection closes after an error, an explicit close, a cut-off body, raw bytes, or a
      // request without keep-alive. Otherwise the loop reads the next request on the same
      // connection.
      if (ec || resp.close || resp.declared_length || resp.raw || !keep_alive) {
        socket.shutdown(tcp::socket::shutdown_both, ec);
        co_return;
      }
    }
  }
};

// Port 0 lets the OS pick a free port, which port() reads back. Listening starts before the thread
// does, so a client may connect as soon as the constructor returns.
FakeServer::FakeServer() : impl_(std::make_shared<Impl>()) {
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  // The thread holds its own shared_ptr to Impl, which keeps the context alive for as long as
  // run() executes.
  impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
}

// The acceptor is closed and run() stopped on the server thread itself, since that thread alone
// drives the io_context; join then waits for run() to return. Remaining sessions go with the
// io_context when the last reference to Impl is released.
FakeServer::~FakeServer() {
  asio::post(impl_->ioc, [impl = impl_] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    impl->ioc.stop();
  });
  impl_->thread.join();
}

void FakeServer::on(std::string method, std::string target, Response response) {
  on(std::move(method), std::move(target), Handler([response](const Request&) { return response; }));
}

// The answers and their cursor live in a shared State that the handler captures, behind its own
// mutex. The index is clamped to the last element, so three answers serve 0, 1, 2, 2, 2 and so on.
// An empty sequence answers 500.
void FakeServer::on(std::string method, std::string target, std::vector<Response> sequence) {
  struct State {
    std::mutex mutex;
    std::vector<Response> answers;
    std::size_t next = 0;
  };
  auto state = std::make_shared<State>();
  state->answers = std::move(sequence);
  on(std::move(method), std::move(target), Handler([state](const Request&) {
       std::lock_guard lock(state->mutex);
       if (state->answers.empty()) return Response::text(500, "empty sequence");
       const std::size_t i = std::min(state->next, state->answers.size() - 1);
       ++state->next;
       return state->answers[i];
     }));
}

void FakeServer::on(std::string method, std::string target, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back(Route{std::move(method), std::move(target), std::move(handler)});
}

std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

// Reads the endpoint fixed when the constructor bound the acceptor.
unsigned short FakeServer::port() const { return impl_->acceptor.local_endpoint().port(); }

// Returns a copy taken under the mutex, so sessions can keep appending while the test inspects it.
std::vector<Request> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t FakeServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}

void FakeServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

std::size_t FakeServer::connection_count() const { return impl_->connections.load(); }

// Binds port 0 to get a free port, then closes it, so nothing holds the port afterwards.
unsigned short unused_port() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = a.local_endpoint().port();
  a.close();
  return port;
}

}  // namespace vtr::test
