// The fault policy of one HTTP request: an exception that escapes a request's handling (a
// handler, the layers around it, or the producer of a streamed answer) is a fault of that request
// only. It is reported here, at ERROR; the caller then answers 500 "Internal Server Error" when no
// part of the answer has been sent yet, and closes that connection only. Every other connection
// and request goes on. (Broken invariants of the process are not exceptions: they still end it.)
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <string_view>

#include "web/http_handler.hpp"

namespace vantorel::web {

// Logs the fault with the request it hit. `uri` must already be in its loggable form (no query
// where the route's query must not be logged).
void report_request_fault(std::exception_ptr fault, std::string_view method, std::string_view uri);

// The answer to a faulted request: 500, plain "Internal Server Error", connection closed after it.
Response internal_error_response();

// Awaits `answer`; a fault inside it is reported and answered with internal_error_response(). The
// texts are the caller's and must outlive the call (it is awaited at once).
boost::asio::awaitable<Response> answer_or_fault(boost::asio::awaitable<Response> answer,
                                                 std::string_view method, std::string_view uri);

}  // namespace vantorel::web
