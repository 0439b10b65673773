// One Hub token refresh per user at a time. Hub may accept each refresh token once (and may
// revoke the whole grant when one is used twice), so the tool calls of one user that find the
// stored token due at the same moment must not each refresh it: they share one refresh and its
// result, success or failure alike.
//
// The refresh runs as a task of its own on the executor of the call that started it, not inside
// that call: a call that is cancelled while it waits (the first one included) only stops waiting,
// and the refresh goes on for the others and stores its answer, so a refresh token that Hub has
// consumed is never lost with the call that sent it. Waiters may be on any worker; each is woken
// on its own executor. An entry lives only while its refresh runs, so the table holds at most one
// entry per user whose refresh is in flight.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"

namespace vantorel::web {

class HubRefreshFlights : public std::enable_shared_from_this<HubRefreshFlights> {
 public:
  // The access token the refresh came to, or why it failed.
  using Result = sablewick::Expected<std::string, sablewick::Error>;
  // Owns whatever the refresh uses: it may outlive the call that started it.
  using Refresh = std::function<boost::asio::awaitable<Result>()>;

  static std::shared_ptr<HubRefreshFlights> create() { return std::make_shared<HubRefreshFlights>(); }

  // The result of the refresh of `user_id` in flight, or else of `refresh`, started now. A fault
  // of the refresh (an exception) is rethrown to every waiter; a waiter whose own call is
  // cancelled ends with system_error(operation_aborted), and the others wait on.
  boost::asio::awaitable<Result> share(std::int64_t user_id, Refresh refresh);

  // Users whose refresh is in flight.
  std::size_t in_flight() const;

 private:
  struct Flight;

  static boost::asio::awaitable<void> fly(std::shared_ptr<HubRefreshFlights> self, std::int64_t user_id,
                                          std::shared_ptr<Flight> flight, Refresh refresh);
  // Records the outcome, drops the entry and wakes every waiter that still waits.
  void land(std::int64_t user_id, const std::shared_ptr<Flight>& flight, std::optional<Result> result,
            std::exception_ptr fault);

  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, std::shared_ptr<Flight>> flights_;
};

}  // namespace vantorel::web
