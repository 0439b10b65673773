// What becomes of a fault of the program itself, decided in one place for both transports.
//
// Errors are values everywhere in this program (sablewick::Expected), so an exception that
// escapes a task, and a broken internal invariant, are faults of the program, never of its input:
//
// - A broken invariant of the process (two tools under one name, a worker thread that cannot be
//   started, a task of the process itself that fails) ends the process at once: broken_invariant.
// - An exception that escapes the task of one request ends what its FaultScope says. The stdio
//   transport serves its one client in a process of its own: the fault ends the process, as a
//   broken invariant (kProcess). The http transport serves many users in one process, and one
//   request must not end everyone's sessions: the fault is logged at ERROR, the request is
//   answered 500 where a response can still be sent, and the connection that carried it is
//   closed; every other request and connection goes on (kRequest).
// - Cancellation is no fault: an operation abandoned because its request was cancelled, or at
//   shutdown, ends with asio's operation_aborted, and its request simply gets no answer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "sablewick/expected.hpp"

namespace vantorel {

// Writes the message to standard error and aborts.
[[noreturn]] void broken_invariant(std::string_view message);

}  // namespace vantorel

namespace vantorel::runtime {

enum class FaultScope {
  kProcess,  // the fault ends the process (the stdio transport)
  kRequest,  // the fault ends its request and that request's connection (the http transport)
};

// The log target of the faults that kRequest contains.
inline constexpr std::string_view kFaultLogTarget = "vantorel::fault";

// True for the end of a cancelled operation (boost::system::system_error with
// operation_aborted), which is no fault.
bool is_cancellation(const std::exception_ptr& error);

// "{what}: {the exception's what()}", or "{what}" alone for an exception of no standard type.
std::string fault_text(std::string_view what, const std::exception_ptr& error);

// A fault of the process itself (its main task, the stdio serving loop): ends the process with
// fault_text(what, error). Cancellation included: nothing cancels these tasks but the shutdown,
// which destroys them without completing them.
[[noreturn]] void process_fault(std::string_view what, const std::exception_ptr& error);

// Applies the policy to an exception other than cancellation that escaped the task of one
// request, `what` naming the task. kProcess: process_fault, never returns. kRequest: logs
// fault_text(what, error) at ERROR under kFaultLogTarget and returns; the caller then answers 500
// if it still can and closes the request's connection.
void request_fault(FaultScope scope, std::string_view what, const std::exception_ptr& error);

// A fault of one http request, contained by contain_request_fault; its text is already logged.
struct RequestFault {
  std::string text;
};

// The hook of the http transport's connection loop: awaits the handling of one request. An
// exception that escapes it is contained: cancellation is rethrown unchanged (the connection is
// being torn down); any other is logged by request_fault(kRequest, what, ...) and comes back as
// the RequestFault, after which the loop answers 500 if no byte of the response has gone out yet,
// and closes this connection only.
//
//   auto handled = co_await contain_request_fault(route(std::move(request)));
//   if (!handled) { /* 500 "Internal Server Error" unless the head was sent; then close */ }
template <class T>
boost::asio::awaitable<sablewick::Expected<T, RequestFault>> contain_request_fault(
    boost::asio::awaitable<T> handling, std::string what = "http request failed") {
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(handling);
      co_return sablewick::Expected<void, RequestFault>();
    } else {
      co_return co_await std::move(handling);
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (is_cancellation(error)) std::rethrow_exception(error);
  request_fault(FaultScope::kRequest, what, error);
  co_return sablewick::unexpected(RequestFault{fault_text(what, error)});
}

}  // namespace vantorel::runtime
