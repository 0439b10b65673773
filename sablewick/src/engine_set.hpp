// The connection pools of a client, or of the tracker clients that share them
// (ConnectionPools): one curl engine per io_context that calls them.
//
// A transfer's caller resumes on the thread that ends the transfer, so each worker thread
// (each io_context) gets an engine of its own, made on its first call. All engines of one set
// share one limit on idle connections, evenly.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace sablewick::client::detail {

class CurlEngine;

class EngineSet {
 public:
  // The engine of the caller's execution context, made on first use.
  std::shared_ptr<CurlEngine> engine_for(const boost::asio::any_io_executor& caller);

 private:
  std::mutex mutex_;
  std::vector<std::pair<const boost::asio::execution_context*, std::shared_ptr<CurlEngine>>> engines_;
};

}  // namespace sablewick::client::detail
