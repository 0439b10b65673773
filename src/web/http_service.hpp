// The http transport: the multi-user HTTP service.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"

namespace vantorel::web {

// Reads its configuration from the environment and serves until the interrupt signal. Not built
// yet: choosing the transport stops start-up with this error.
inline boost::asio::awaitable<sablewick::Expected<void, sablewick::Error>> run_http() {
  co_return sablewick::unexpected(sablewick::Error("http transport is not available yet"));
}

}  // namespace vantorel::web
