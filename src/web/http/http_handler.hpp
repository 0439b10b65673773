// What a route handler of the HTTP service receives and returns.
//
// Every handler has one signature, `Handler`: it takes the request (head and whole body, already
// read within the route's body limit) and returns the answer. An answer is either whole (status,
// headers and body in one message) or streamed: the message then carries the head only, and its
// `stream` writes the body over time (server-sent events), one piece after another, while the
// server watches the connection for the client going away.
//
// A handler is given only the services it uses: they are bound into the function object when the
// route table is built. It runs as a coroutine on the worker thread of its connection; it must not
// block that thread (database work goes to the store's own threads, outgoing HTTP to the curl
// engine).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/extensions.hpp"

namespace vantorel::web {

namespace http = boost::beast::http;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

inline constexpr std::string_view kPlainTextContentType = "text/plain; charset=utf-8";

// The parts of a request target a router looks at. Origin form ("/path?query") is split at the
// first "?"; absolute form ("http://host/path?query") gives its path and query; anything else (the
// asterisk form of OPTIONS, a malformed target) is a path that no route serves.
struct RequestTarget {
  std::string path;
  std::optional<std::string> query;  // raw, without its "?"
};
RequestTarget split_request_target(std::string_view target);

// What the layers in front of a handler learnt about a request (the bearer guard puts the caller's
// Principal here), by type.
using RequestExtensions = runtime::Extensions;

// The parts of an HTTP request that outlive it: its head and its extensions. The MCP transport
// hands them to every MCP request it carries, in the request context's extensions.
struct HttpRequestParts {
  http::request_header<> head;
  RequestExtensions extensions;
};

class Request {
 public:
  Request(HttpRequest message, RequestTarget target, std::string_view mount_rest = {});

  http::verb method() const { return message_.method(); }
  const std::string& path() const { return target_.path; }
  const std::optional<std::string>& query() const { return target_.query; }
  // The first value of a header; empty when absent.
  std::string_view header(http::field name) const { return message_[name]; }
  // The first value of a header; none when absent (an empty value is present).
  std::optional<std::string_view> optional_header(http::field name) const {
    return value_at(message_.find(name));
  }
  // The same by its name, for a header that has no field constant.
  std::optional<std::string_view> optional_header(std::string_view name) const {
    return value_at(message_.find(name));
  }
  const std::string& body() const { return message_.body(); }
  const HttpRequest& message() const { return message_; }
  HttpRequest& message() { return message_; }
  // Under a mount, the rest of the path after the mount's prefix: empty for the prefix itself,
  // otherwise beginning with "/".
  const std::string& mount_rest() const { return mount_rest_; }
  const RequestExtensions& extensions() const { return extensions_; }
  RequestExtensions& extensions() { return extensions_; }

 private:
  std::optional<std::string_view> value_at(HttpRequest::const_iterator it) const {
    if (it == message_.end()) return std::nullopt;
    return std::string_view(it->value());
  }

  HttpRequest message_;
  RequestTarget target_;
  std::string mount_rest_;
  RequestExtensions extensions_;
};

// The body of a streamed answer, written by its producer. Belongs to the connection; valid while
// the producer runs. All of it runs on the connection's thread.
class BodyWriter {
 public:
  // Sends `data` at once as one piece. False once the client has gone away or a write failed
  // (or timed out); later writes then do nothing and return false.
  virtual boost::asio::awaitable<bool> write(std::string_view data) = 0;
  // The client closed its side of the connection (or a write failed).
  virtual bool client_gone() const = 0;
  // Completes once the client has gone (at once when it already has).
  virtual boost::asio::awaitable<void> until_client_gone() = 0;
  // The server is shutting down: a standing stream (one that only waits for events) should end;
  // a stream that answers work in flight finishes it first.
  virtual bool draining() const = 0;
  virtual boost::asio::awaitable<void> until_draining() = 0;

 protected:
  ~BodyWriter() = default;
};

using BodyProducer = std::function<boost::asio::awaitable<void>(BodyWriter&)>;

struct Response {
  // A whole answer, or only the head of a streamed one.
  HttpResponse message;
  // Set: the body is streamed (chunked on HTTP/1.1); the message's body is not sent.
  BodyProducer stream;
};

// Status, "content-type: text/plain; charset=utf-8", "x-content-type-options: nosniff" and the
// body.
Response text_response(http::status status, std::string body);
// Status and an empty body, no content type.
Response empty_response(http::status status);
Response with_content_type(http::status status, std::string_view content_type, std::string body);
// The head of a streamed answer; `producer` writes its body.
Response streamed_response(http::status status, std::string_view content_type, BodyProducer producer);

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

}  // namespace vantorel::web
