/*
 * Carries out the fault policy: a process fault writes one line to standard error and aborts, and
 * a request fault is logged at ERROR.
 */
#include "runtime/fault_policy.hpp"

#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstdlib>

#include "sablewick/log.hpp"

namespace vantorel {

void broken_invariant(std::string_view message) {
  std::string line(message);
  line += '\n';
  // A raw write to the descriptor leaves nothing buffered to lose at abort; a short or failed
  // write is ignored.
  [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

}  // namespace vantorel

namespace vantorel::runtime {

bool is_cancellation(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    // Only a system_error whose code is operation_aborted counts; any other exception, even
    // another asio error, is a fault.
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

std::string fault_text(std::string_view what, const std::exception_ptr& error) {
  std::string text(what);
  if (!error) return text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text += ": ";
    text += e.what();
  } catch (...) {
  }
  return text;
}

void process_fault(std::string_view what, const std::exception_ptr& error) {
  broken_invariant(fault_text(what, error));
}

void request_fault(FaultScope scope, std::string_view what, const std::exception_ptr& error) {
  // process_fault never returns, so only kRequest reaches the log line.
  if (scope == FaultScope::kProcess) process_fault(what, error);
  sablewick::log::emit(sablewick::log::Level::Error, kFaultLogTarget, fault_text(what, error));
}

}  // namespace vantorel::runtime
