/*
 * Turns an exception that escaped a request into one ERROR log record (method, uri, the
 * exception's text) and a plain 500 that closes the connection; answer_or_fault wraps an awaited
 * answer to do both.
 */
#include "web/request_fault.hpp"

#include <string>

#include "sablewick/log.hpp"

namespace vantorel::web {

namespace log = sablewick::log;

void report_request_fault(std::exception_ptr fault, std::string_view method, std::string_view uri) {
  std::string what = "unknown exception";
  try {
    // A null fault, or one not derived from std::exception, keeps the text "unknown exception".
    if (fault) std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  log::emit(log::Level::Error, "vantorel::web", "request failed with an unexpected exception",
            {{"method", std::string(method)}, {"uri", std::string(uri)}, {"error", std::move(what)}});
}

Response internal_error_response() {
  Response r = text_response(http::status::internal_server_error, "Internal Server Error");
  r.message.keep_alive(false);
  return r;
}

boost::asio::awaitable<Response> answer_or_fault(boost::asio::awaitable<Response> answer,
                                                 std::string_view method, std::string_view uri) {
  std::exception_ptr fault;
  Response response;
  // The fault is captured and handled after the try block, since a co_await may not appear inside
  // a catch handler.
  try {
    response = co_await std::move(answer);
  } catch (...) {
    fault = std::current_exception();
  }
  if (!fault) co_return response;
  report_request_fault(fault, method, uri);
  co_return internal_error_response();
}

}  // namespace vantorel::web
