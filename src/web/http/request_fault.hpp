// The http transport's side of the fault policy (runtime/fault_policy.hpp, FaultScope::kRequest):
// an exception that escapes a request's handling (a handler, the layers around it, or the
// producer of a streamed answer) is a fault of that request only. The policy logs it at ERROR;
// the server then answers 500 "Internal Server Error" when no part of the answer has been sent
// yet, and closes that connection only. Every other connection and request goes on.
// Cancellation is no fault: the request gets no answer and its connection ends.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "web/http/http_handler.hpp"

namespace vantorel::web {

// How the fault log names the request: "http request GET /path failed". `uri` must already be
// in its loggable form (no query where the route's query must not be logged).
std::string faulted_request(std::string_view method, std::string_view uri);

// The answer to a faulted request: 500, plain "Internal Server Error", connection closed after it.
Response internal_error_response();

// Awaits `answer` under the policy (runtime::contain_request_fault): a fault inside it is logged
// and answered with internal_error_response(); cancellation passes through. The texts are the
// caller's and must outlive the call (it is awaited at once).
boost::asio::awaitable<Response> answer_or_fault(boost::asio::awaitable<Response> answer,
                                                 std::string_view method, std::string_view uri);

}  // namespace vantorel::web
