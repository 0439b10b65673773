// The interrupt signal that ends a transport's run (either transport waits for it beside its
// service).
#pragma once

#include <boost/asio/awaitable.hpp>

namespace vantorel::server {

// Completes on the next interrupt signal (or at once when no listener can be installed). The
// signal is caught only while this wait is active; otherwise it keeps its default effect.
boost::asio::awaitable<void> shutdown_signal();

}  // namespace vantorel::server
