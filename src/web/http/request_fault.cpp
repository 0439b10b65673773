/*
 * Names a faulted request for the log, builds the 500 answer, and wraps a request's answer so that
 * a fault contained by runtime::contain_request_fault becomes that answer.
 */
#include "web/http/request_fault.hpp"

#include "runtime/fault_policy.hpp"

namespace vantorel::web {

std::string faulted_request(std::string_view method, std::string_view uri) {
  std::string what = "http request ";
  what += method;
  what += ' ';
  what += uri;
  what += " failed";
  return what;
}

Response internal_error_response() {
  Response r = text_response(http::status::internal_server_error, "Internal Server Error");
  // Clearing keep-alive is what closes the connection after the 500.
  r.message.keep_alive(false);
  return r;
}

boost::asio::awaitable<Response> answer_or_fault(boost::asio::awaitable<Response> answer,
                                                 std::string_view method, std::string_view uri) {
  auto handled = co_await runtime::contain_request_fault(std::move(answer), faulted_request(method, uri));
  // An empty result means the policy caught and logged a fault.
  if (!handled) co_return internal_error_response();
  co_return std::move(*handled);
}

}  // namespace vantorel::web
