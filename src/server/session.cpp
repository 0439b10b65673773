/*
 * Runs each request of one connection as a coroutine on a strand of its own, tracked in a map
 * under the id's key. spawn registers the entry and sends the answer when the task completes;
 * cancel removes the entry and signals the task on its strand. The mutex guards only that map.
 */
#include "server/session.hpp"

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <exception>

#include "runtime/fault_policy.hpp"

namespace vantorel::server {

namespace asio = boost::asio;
namespace json = boost::json;

// One running request. The flag covers a cancel that lands after the task has finished but before
// its completion handler has run.
struct Session::InFlight {
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // touched only on `strand`
  std::atomic<bool> cancelled{false};
};

// A plain byte-wise string comparison, so a requested text equal to the server's own also yields
// the server's text.
std::string negotiate_protocol_version(std::string_view requested) {
  if (requested < kProtocolVersion) return std::string(requested);
  return std::string(kProtocolVersion);
}

Session::Session(std::shared_ptr<const McpServer> server, runtime::FaultScope faults, VersionAnswer versions)
    : server_(std::move(server)), faults_(faults), versions_(versions), peer_(std::make_shared<Peer>()) {}

RequestContext Session::context_for(const jsonrpc::Request& request) const {
  RequestContext ctx;
  ctx.peer = peer_;
  // A "_meta" that is not an object is ignored and leaves meta empty.
  if (request.params)
    if (const json::value* meta = request.params->if_contains("_meta"); meta && meta->is_object())
      ctx.meta = meta->get_object();
  return ctx;
}

asio::awaitable<Session::Answer> Session::answer(jsonrpc::Request request, RequestContext ctx) {
  // The id and the initialize flag are taken before the request's parts move into the forwarded
  // request.
  jsonrpc::Id id = std::move(request.id);
  const bool initialize = request.method == "initialize";
  // Any text the client asked for takes part in the comparison, the empty one included.
  std::optional<std::string> requested_version;
  // Under kServers nothing is recorded, so the result keeps whatever protocolVersion the server
  // put in it.
  if (initialize && versions_ == VersionAnswer::kClientsWhenOlder && request.params)
    if (const json::value* v = request.params->if_contains("protocolVersion"); v && v->is_string())
      requested_version = std::string(v->get_string());

  // A named value, not a temporary of the co_await (GCC 12, see docs/architecture.md).
  jsonrpc::Request forwarded{id, std::move(request.method), std::move(request.params)};
  auto outcome = co_await server_->handle_request(std::move(forwarded), std::move(ctx));
  if (!outcome) co_return Answer{jsonrpc::encode_error(id, outcome.error()), false};
  json::object result = std::move(*outcome);
  // Only a successful initialize gets its version rewritten.
  if (initialize && requested_version)
    result["protocolVersion"] = negotiate_protocol_version(*requested_version);
  co_return Answer{jsonrpc::encode_result(id, std::move(result)), true};
}

void Session::spawn(const asio::any_io_executor& executor, jsonrpc::Request request,
                    RequestContext ctx, Send send, Fail fail) {
  auto entry = std::make_shared<InFlight>(asio::make_strand(executor));
  std::string key = request.id.key();
  {
    const std::lock_guard lock(mutex_);
    // Registered before the task starts, so a cancel that arrives right after spawn already finds
    // the entry.
    in_flight_[key] = entry;  // a reused id makes the newest request the one to cancel
  }
  auto self = shared_from_this();
  auto task = [](std::shared_ptr<Session> self, jsonrpc::Request request,
                 RequestContext ctx) -> asio::awaitable<std::string> {
    co_return (co_await self->answer(std::move(request), std::move(ctx))).message;
  };
  asio::co_spawn(
      entry->strand, task(self, std::move(request), std::move(ctx)),
      asio::bind_cancellation_slot(
          entry->signal.slot(),
          [self, entry, key = std::move(key), send = std::move(send), fail = std::move(fail)](
              std::exception_ptr error, std::string message) {
            self->finished(key, entry);
            if (error) {
              // A request cancelled while it waited: nothing is sent for it.
              if (runtime::is_cancellation(error)) return;
              runtime::request_fault(self->faults_, "request task failed", error);
              if (fail) fail();
              return;
            }
            // Set when the cancel came too late to stop the task; the finished answer is then
            // dropped.
            if (entry->cancelled.load()) return;
            send(std::move(message));
          }));
}

void Session::finished(const std::string& key, const std::shared_ptr<InFlight>& entry) {
  const std::lock_guard lock(mutex_);
  // Erases only its own entry: when a newer request reused the id, the map already holds that one
  // and keeps it.
  if (auto it = in_flight_.find(key); it != in_flight_.end() && it->second == entry)
    in_flight_.erase(it);
}

void Session::cancel(const jsonrpc::Id& id) {
  std::shared_ptr<InFlight> entry;
  {
    const std::lock_guard lock(mutex_);
    auto it = in_flight_.find(id.key());
    if (it == in_flight_.end()) return;  // unknown or already answered: nothing to do
    entry = std::move(it->second);
    in_flight_.erase(it);
  }
  // The flag is set first, then the signal is posted, because the signal is touched only on the
  // request's strand. A task that ignores the signal still has its answer dropped.
  entry->cancelled.store(true);
  asio::post(entry->strand, [entry] { entry->signal.emit(asio::cancellation_type::terminal); });
}

void Session::notify(const jsonrpc::Notification& notification) {
  // A cancellation without a request id, and every other notification, is ignored.
  if (notification.method == "notifications/cancelled" && notification.request_id)
    cancel(*notification.request_id);
}

}  // namespace vantorel::server
