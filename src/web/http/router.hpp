// The route table of the HTTP service and the two layers every request passes on its way to a
// handler: the request log (outermost), then CORS.
//
// Routes are {method, path, handler}: a request whose path equals the route's path exactly (no
// trailing "/" variant) and whose method is the route's reaches its handler. A mount serves every
// method on a prefix, the prefix followed by "/", and every path below it; its handler learns the
// rest of the path (Request::mount_rest). A path that neither serves answers 404 with an empty
// body; a route's path with another method answers 405 with an empty body and `allow` naming the
// path's methods.
//
// Bodies are read only once the route is known and its guard (if any) has admitted the request,
// within the route's limit (RouteOptions); a body over it is answered 413 before the handler runs,
// and one the server has no room for now (its body budget) 503 with retry-after "5".
//
// CORS: every OPTIONS request, on any path, is answered by the CORS layer itself (200, empty
// body) with access-control-allow-origin "*", vary "origin, access-control-request-method,
// access-control-request-headers", access-control-allow-methods "GET,POST,OPTIONS" and
// access-control-allow-headers "authorization,content-type"; it reaches no handler. Every other
// answer gets the vary value added and access-control-allow-origin "*". Nothing about
// credentials, exposed headers or a maximum age is sent.
//
// Every HTML answer carries X-Frame-Options: DENY: no page of the service may be framed.
//
// Request log, under its own target kRequestLogTarget (so the default filter "vantorel=info" shows
// none of it): a DEBUG event when a request starts and one when its answer is ready (status and
// latency in milliseconds), each naming method, URI and HTTP version, and an ERROR event for a
// 5xx answer. A route may keep its query out of the log (RouteOptions::log_query): its URI is
// then logged as the path alone, here and in the report of a fault.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http/http_handler.hpp"
#include "web/http/http_server.hpp"

namespace vantorel::web {

inline constexpr std::string_view kRequestLogTarget = "http_server::requests";
inline constexpr std::size_t kDefaultBodyLimit = 64 * 1024;

// A check of a request's head that runs before its body is read: an answer refuses the request
// (its body is never read), none admits it, with what the guard learnt put into `extensions`
// (they become the Request's).
using RouteGuard = std::function<boost::asio::awaitable<std::optional<Response>>(
    const HttpRequest& head, RequestExtensions& extensions)>;

struct RouteOptions {
  std::size_t body_limit = kDefaultBodyLimit;
  bool log_query = true;  // false: the request log and fault reports name the path only
  // Runs first: a request it refuses costs no body read (a route that takes large bodies keeps
  // those from callers it does not admit).
  RouteGuard guard = {};
};

class Router {
 public:
  void add(http::verb method, std::string path, Handler handler, RouteOptions options = {});
  void mount(std::string prefix, Handler handler, RouteOptions options = {});

  // The whole way of one request: request log, CORS, route, body, handler. An exception of the
  // handler is a fault of that request (request_fault.hpp): answered 500, connection closed.
  boost::asio::awaitable<Response> serve(IncomingRequest& incoming) const;

 private:
  struct Route {
    http::verb method;
    std::string path;
    Handler handler;
    RouteOptions options;
  };
  struct Mount {
    std::string prefix;
    Handler handler;
    RouteOptions options;
  };
  struct Match;

  Match find(http::verb method, std::string_view path) const;
  boost::asio::awaitable<Response> dispatch(IncomingRequest& incoming, const Match& match,
                                            RequestTarget target, const std::string& method,
                                            const std::string& logged_uri) const;
  static boost::asio::awaitable<Response> admit_and_handle(IncomingRequest& incoming, const Match& match,
                                                           RequestTarget target);

  std::vector<Route> routes_;
  std::vector<Mount> mounts_;
};

// The server's request service over a router shared with it.
RequestService serve_with(std::shared_ptr<const Router> router);

}  // namespace vantorel::web
