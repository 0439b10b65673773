#include "web/mod.hpp"

namespace vantorel::web {

// Stand-in until the HTTP service lands.
boost::asio::awaitable<sablewick::Expected<void, sablewick::Error>> run_http() {
  co_return sablewick::unexpected(sablewick::Error("http transport is not available yet"));
}

}  // namespace vantorel::web
