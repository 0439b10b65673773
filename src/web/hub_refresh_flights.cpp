#include "web/hub_refresh_flights.hpp"

#include <algorithm>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace vantorel::web {

namespace asio = boost::asio;

namespace {

using WakeHandler = asio::any_completion_handler<void(boost::system::error_code)>;

}  // namespace

// A suspended call. Its handler is taken out exactly once, under the table's mutex: by the
// landing or by the call's cancellation, whichever comes first.
struct HubRefreshFlights::Waiter {
  std::optional<WakeHandler> handler;
  // The call's executor, which keeps its io_context running while the call waits.
  asio::any_io_executor work;
  std::weak_ptr<Flight> flight;
};

struct HubRefreshFlights::Flight {
  // Written once, under the mutex, before any waiter is woken; read by the woken waiters.
  std::optional<Result> result;
  std::exception_ptr fault;
  std::vector<std::shared_ptr<Waiter>> waiters;  // under the mutex
};

namespace {

// Resumes a waiter on its own executor, never inline: the landing may run on another worker.
void wake(WakeHandler handler, asio::any_io_executor work, boost::system::error_code ec) {
  asio::post(work, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
}

}  // namespace

asio::awaitable<HubRefreshFlights::Result> HubRefreshFlights::share(std::int64_t user_id, Refresh refresh) {
  std::shared_ptr<Flight> flight;
  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [&](auto handler) {
        asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
        asio::any_io_executor executor = asio::get_associated_executor(handler);
        auto waiter = std::make_shared<Waiter>();
        waiter->work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
        const std::int64_t user = user_id;
        Refresh start = std::move(refresh);
        std::shared_ptr<Flight> joined;
        bool leads = false;
        {
          // Everything of this coroutine (its `flight`, its cancellation slot) is touched under
          // the lock, before the landing can take the handler: once it is woken, it may resume
          // on another thread at once.
          const std::lock_guard lock(mutex_);
          auto& entry = flights_[user];
          if (!entry) {
            entry = std::make_shared<Flight>();
            leads = true;
          }
          joined = entry;
          flight = joined;
          waiter->flight = joined;
          waiter->handler.emplace(std::move(handler));
          joined->waiters.push_back(waiter);
          if (slot.is_connected()) {
            slot.assign([self = shared_from_this(), weak_waiter = std::weak_ptr<Waiter>(waiter)](
                            asio::cancellation_type) { self->cancel(weak_waiter); });
          }
        }
        // Started after the waiter is listed, so that its landing finds it.
        if (leads)
          asio::co_spawn(executor, fly(shared_from_this(), user, std::move(joined), std::move(start)),
                         asio::detached);
      },
      token);
  if (ec) throw boost::system::system_error(ec);
  if (flight->fault) std::rethrow_exception(flight->fault);
  co_return *flight->result;
}

void HubRefreshFlights::cancel(const std::weak_ptr<Waiter>& weak_waiter) {
  const auto waiter = weak_waiter.lock();
  if (!waiter) return;
  std::optional<WakeHandler> handler;
  {
    const std::lock_guard lock(mutex_);
    if (!waiter->handler) return;  // woken already
    handler.emplace(std::move(*waiter->handler));
    waiter->handler.reset();
    if (const auto flight = waiter->flight.lock()) std::erase(flight->waiters, waiter);
  }
  wake(std::move(*handler), std::move(waiter->work), asio::error::operation_aborted);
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
  std::vector<std::pair<WakeHandler, asio::any_io_executor>> woken;
  {
    const std::lock_guard lock(mutex_);
    flight->result = std::move(result);
    flight->fault = std::move(fault);
    // A call that comes after this starts a refresh of its own.
    if (auto it = flights_.find(user_id); it != flights_.end() && it->second == flight) flights_.erase(it);
    for (const auto& waiter : flight->waiters) {
      if (!waiter->handler) continue;
      woken.emplace_back(std::move(*waiter->handler), std::move(waiter->work));
      waiter->handler.reset();
    }
    flight->waiters.clear();
  }
  for (auto& [handler, work] : woken) wake(std::move(handler), std::move(work), {});
}

std::size_t HubRefreshFlights::in_flight() const {
  const std::lock_guard lock(mutex_);
  return flights_.size();
}

}  // namespace vantorel::web
