#include "web/oauth_hub/hub_refresh_flights.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <utility>
#include <vector>

#include "runtime/async_event.hpp"

namespace vantorel::web {

namespace asio = boost::asio;

struct HubRefreshFlights::Flight {
  // Written once, under the mutex, before any waiter is woken; read by the woken waiters.
  std::optional<Result> result;
  std::exception_ptr fault;
  // Each waiter's event, on the waiter's own executor; a waiter that is gone (its call cancelled
  // or destroyed) has let go of its event.
  std::vector<std::weak_ptr<runtime::AsyncEvent>> waiters;  // under the mutex
};

asio::awaitable<HubRefreshFlights::Result> HubRefreshFlights::share(std::int64_t user_id, Refresh refresh) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const auto landed = std::make_shared<runtime::AsyncEvent>(executor);
  std::shared_ptr<Flight> flight;
  bool leads = false;
  {
    const std::lock_guard lock(mutex_);
    auto& entry = flights_[user_id];
    if (!entry) {
      entry = std::make_shared<Flight>();
      leads = true;
    }
    flight = entry;
    flight->waiters.push_back(landed);
  }
  // Started after the waiter is listed, so that its landing finds it.
  if (leads) asio::co_spawn(executor, fly(shared_from_this(), user_id, flight, std::move(refresh)), asio::detached);
  co_await landed->wait();
  // The wait ends without the event only when this call is cancelled.
  if (!landed->is_set()) throw boost::system::system_error(asio::error::operation_aborted);
  if (flight->fault) std::rethrow_exception(flight->fault);
  co_return *flight->result;
}

asio::awaitable<void> HubRefreshFlights::fly(std::shared_ptr<HubRefreshFlights> self, std::int64_t user_id,
                                             std::shared_ptr<Flight> flight, Refresh refresh) {
  // Lands however the task ends: also when it is destroyed unfinished, as the io_context it runs
  // on shuts down; its waiters are then woken as cancelled, so none of them is left hanging.
  struct Landing {
    std::shared_ptr<HubRefreshFlights> self;
    std::int64_t user_id;
    std::shared_ptr<Flight> flight;
    std::optional<Result> result;
    std::exception_ptr fault;
    ~Landing() {
      if (!result && !fault)
        fault = std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
      self->land(user_id, flight, std::move(result), fault);
    }
  };
  Landing landing{std::move(self), user_id, std::move(flight), std::nullopt, nullptr};
  try {
    landing.result.emplace(co_await refresh());
  } catch (...) {
    landing.fault = std::current_exception();
  }
}

void HubRefreshFlights::land(std::int64_t user_id, const std::shared_ptr<Flight>& flight,
                             std::optional<Result> result, std::exception_ptr fault) {
  std::vector<std::shared_ptr<runtime::AsyncEvent>> woken;
  {
    const std::lock_guard lock(mutex_);
    flight->result = std::move(result);
    flight->fault = std::move(fault);
    // A call that comes after this starts a refresh of its own.
    if (auto it = flights_.find(user_id); it != flights_.end() && it->second == flight) flights_.erase(it);
    for (const auto& waiter : flight->waiters)
      if (auto event = waiter.lock()) woken.push_back(std::move(event));
    flight->waiters.clear();
  }
  // Each on its own executor: the landing may run on another worker.
  for (auto& event : woken) asio::post(event->executor(), [event] { event->set(); });
}

std::size_t HubRefreshFlights::in_flight() const {
  const std::lock_guard lock(mutex_);
  return flights_.size();
}

}  // namespace vantorel::web
