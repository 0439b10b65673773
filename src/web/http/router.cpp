/*
 * Routes each request. Router::serve looks up the route for the method and path and starts the
 * request log. It answers OPTIONS itself; any other request is dispatched, and its answer gets
 * CORS and framing headers before its status is logged. dispatch turns a missing handler into 404
 * or 405, and otherwise runs admit_and_handle under answer_or_fault, so that an escaping exception
 * becomes a 500. admit_and_handle runs the route's guard, reads the body within the route's limit,
 * and maps a body error to 413, 503 or 400 before it calls the handler.
 */
#include "web/http/router.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "sablewick/log.hpp"
#include "web/http/request_fault.hpp"

namespace vantorel::web {

namespace asio = boost::asio;
namespace log = sablewick::log;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kBusyRetryAfter = "5";  // seconds
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

std::string version_text(unsigned version) {
  // The version is major times ten plus minor: 11 gives "HTTP/1.1" and 10 gives "HTTP/1.0".
  return "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10);
}

// The request log of one request; the fields of its events are copied up front, since the
// request itself is handed on.
class RequestLog {
 public:
  RequestLog(const HttpRequest& head, std::string uri)
      : method_(head.method_string()), uri_(std::move(uri)), version_(version_text(head.version())) {}

  const std::string& method() const { return method_; }
  const std::string& uri() const { return uri_; }

  void started() const {
    // This is checked first, so no field list is built while debug logging is off.
    if (!log::enabled(log::Level::Debug, kRequestLogTarget)) return;
    log::emit(log::Level::Debug, kRequestLogTarget, "started processing request",
              {{"method", method_}, {"uri", uri_}, {"version", version_}});
  }

  void finished(unsigned status) const {
    // Latency covers the guard, the body read and the handler, but not the writing of the answer,
    // which happens after serve returns.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    const std::string latency = std::to_string(elapsed.count()) + " ms";
    if (log::enabled(log::Level::Debug, kRequestLogTarget)) {
      log::emit(log::Level::Debug, kRequestLogTarget, "finished processing request",
                {{"method", method_},
                 {"uri", uri_},
                 {"version", version_},
                 {"latency", latency},
                 {"status", std::to_string(status)}});
    }
    // 5xx answers are logged at ERROR even with debug off; a busy answer, for example, gives
    // "Status code: 503 Service Unavailable".
    if (status >= 500 && status <= 599 && log::enabled(log::Level::Error, kRequestLogTarget)) {
      const std::string reason(http::obsolete_reason(static_cast<http::status>(status)));
      log::emit(log::Level::Error, kRequestLogTarget, "response failed",
                {{"method", method_},
                 {"uri", uri_},
                 {"version", version_},
                 {"classification", "Status code: " + std::to_string(status) + " " + reason},
                 {"latency", latency}});
    }
  }

 private:
  std::string method_;
  std::string uri_;
  std::string version_;
  // Set when serve builds the log, which is after the route lookup.
  Clock::time_point start_ = Clock::now();
};

// The CORS layer's own answer to every OPTIONS request.
Response preflight_response() {
  Response r = empty_response(http::status::ok);
  r.message.set(http::field::access_control_allow_origin, "*");
  r.message.set(http::field::vary, kVary);
  r.message.set(http::field::access_control_allow_methods, "GET,POST,OPTIONS");
  r.message.set(http::field::access_control_allow_headers, "authorization,content-type");
  return r;
}

// Added to every other answer; a vary value of the handler's own is kept beside it.
void add_cors_headers(HttpResponse& message) {
  // insert, unlike set, keeps any vary field the handler wrote and adds a second one.
  message.insert(http::field::vary, kVary);
  message.set(http::field::access_control_allow_origin, "*");
}

// The service's pages are never shown inside another site's frame, where a click on the consent
// or an admin form could be stolen.
void forbid_framing_of_pages(HttpResponse& message) {
  // Only the start of the content type is compared, so "text/html; charset=utf-8" matches; an
  // answer without a content type does not.
  if (message[http::field::content_type].starts_with("text/html"))
    message.set(http::field::x_frame_options, "DENY");
}

}  // namespace

struct Router::Match {
  const Handler* handler = nullptr;  // none: 404, or 405 when `allow` is set
  const RouteOptions* options = nullptr;
  std::string allow;       // the path's methods, for a 405
  std::string mount_rest;  // under a mount
};

void Router::add(http::verb method, std::string path, Handler handler, RouteOptions options) {
  routes_.push_back(Route{method, std::move(path), std::move(handler), options});
}

void Router::mount(std::string prefix, Handler handler, RouteOptions options) {
  mounts_.push_back(Mount{std::move(prefix), std::move(handler), options});
}

Router::Match Router::find(http::verb method, std::string_view path) const {
  Match match;
  for (const Route& route : routes_) {
    // The comparison is exact, so a request for "/a/" does not reach a route "/a".
    if (route.path != path) continue;
    if (route.method == method) {
      match.handler = &route.handler;
      match.options = &route.options;
      return match;
    }
    // Routes on the same path with other methods are collected in table order: with GET /x and
    // POST /x, a PUT /x gets allow "GET, POST". options points at the last of them, so its
    // log_query applies.
    if (!match.allow.empty()) match.allow += ", ";
    match.allow += std::string(http::to_string(route.method));
    match.options = &route.options;
  }
  // A path known to any route never falls through to the mounts, even when only the method
  // differs.
  if (!match.allow.empty()) return match;
  for (const Mount& mount : mounts_) {
    const std::string_view prefix = mount.prefix;
    // With prefix "/api", both "/api" and "/api/x" match, giving mount_rest "" and "/x", while
    // "/apix" does not match; the first matching mount in order wins.
    if (path == prefix ||
        (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/')) {
      match.handler = &mount.handler;
      match.options = &mount.options;
      match.mount_rest = std::string(path.substr(prefix.size()));
      return match;
    }
  }
  return match;
}

asio::awaitable<Response> Router::serve(IncomingRequest& incoming) const {
  const HttpRequest& head = incoming.head();
  RequestTarget target = split_request_target(head.target());
  const Match match = find(head.method(), target.path);
  // With no match there are no options, so the full target, query included, is logged.
  const bool log_query = match.options == nullptr || match.options->log_query;
  const RequestLog request_log(head, log_query ? std::string(head.target()) : target.path);
  request_log.started();

  Response response;
  // OPTIONS is answered whatever the match, so no guard runs and no body is read for it.
  if (head.method() == http::verb::options) {
    response = preflight_response();
  } else {
    // The method and URI strings live in request_log, which outlives the awaited dispatch.
    response = co_await dispatch(incoming, match, std::move(target), request_log.method(), request_log.uri());
    add_cors_headers(response.message);
    forbid_framing_of_pages(response.message);
  }
  // The logged status is the final one, including a 500 that came from a fault.
  request_log.finished(response.message.result_int());
  co_return response;
}

asio::awaitable<Response> Router::dispatch(IncomingRequest& incoming, const Match& match,
                                           RequestTarget target, const std::string& method,
                                           const std::string& logged_uri) const {
  // 404 and 405 are answered without reading the body.
  if (match.handler == nullptr) {
    if (match.allow.empty()) co_return empty_response(http::status::not_found);
    Response refused = empty_response(http::status::method_not_allowed);
    refused.message.set(http::field::allow, match.allow);
    co_return refused;
  }
  // An asio awaitable starts only when it is awaited, so the guard, the body read and the handler
  // all run inside answer_or_fault.
  auto answer = admit_and_handle(incoming, match, std::move(target));
  co_return co_await answer_or_fault(std::move(answer), method, logged_uri);
}

asio::awaitable<Response> Router::admit_and_handle(IncomingRequest& incoming, const Match& match,
                                                   RequestTarget target) {
  RequestExtensions extensions;
  // options is never null here, because both ways of setting a handler in find also set options;
  // an empty guard tests false and is skipped.
  if (const RouteGuard& guard = match.options->guard) {
    std::optional<Response> refused = co_await guard(incoming.head(), extensions);
    if (refused) co_return std::move(*refused);
  }
  // The body is read only after the guard admits the request, so a refused caller's body is never
  // read.
  auto message = co_await incoming.read_body(match.options->body_limit);
  if (!message) {
    if (message.error() == BodyError::TooLarge)
      co_return text_response(http::status::payload_too_large, "Payload Too Large");
    if (message.error() == BodyError::Busy) {
      // The bodies being read take the server's whole budget for now: the client may come back soon.
      Response busy = text_response(http::status::service_unavailable, "Service Unavailable");
      busy.message.set(http::field::retry_after, kBusyRetryAfter);
      co_return busy;
    }
    // BodyError::Failed, and any other error, ends up here.
    co_return text_response(http::status::bad_request, "Failed to read the request body");
  }
  // mount_rest is empty for plain routes.
  Request request(std::move(*message), std::move(target), match.mount_rest);
  request.extensions() = std::move(extensions);
  co_return co_await (*match.handler)(request);
}

RequestService serve_with(std::shared_ptr<const Router> router) {
  // The captured shared_ptr keeps the router alive for as long as any copy of the service exists.
  return [router = std::move(router)](IncomingRequest& incoming) { return router->serve(incoming); };
}

}  // namespace vantorel::web
