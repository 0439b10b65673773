#include "engine_set.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

#include "curl_engine.hpp"

namespace sablewick::client::detail {

namespace asio = boost::asio;

namespace {

// The executor under any strands the caller runs in: an engine serialises its own work on a
// strand of the execution context itself, never on one caller's strand.
asio::any_io_executor without_strands(asio::any_io_executor ex) {
  while (true) {
    if (const auto* s = ex.target<asio::strand<asio::any_io_executor>>()) {
      ex = s->get_inner_executor();
    } else if (const auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) {
      ex = s->get_inner_executor();
    } else {
      return ex;
    }
  }
}

}  // namespace

std::shared_ptr<CurlEngine> EngineSet::engine_for(const asio::any_io_executor& caller) {
  const asio::execution_context& context = asio::query(caller, asio::execution::context);
  const std::lock_guard lock(mutex_);
  for (const auto& [key, engine] : engines_)
    if (key == &context) return engine;
  engines_.emplace_back(&context, CurlEngine::create(without_strands(caller)));
  // No more idle connections in all than one engine would keep: the engines (one per calling
  // io_context, so one per worker thread) share the limit evenly.
  const long share = CurlEngine::kPooledConnections / static_cast<long>(engines_.size());
  for (const auto& [key, engine] : engines_) engine->limit_pooled_connections(share);
  return engines_.back().second;
}

}  // namespace sablewick::client::detail
