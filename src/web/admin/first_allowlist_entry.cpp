/*
 * Seeds an empty allowlist with the configured administrator login at start-up; it does nothing
 * when no login is given or an entry already exists.
 */
#include "web/admin/first_allowlist_entry.hpp"

#include <utility>

#include "db/store.hpp"
#include "sablewick/log.hpp"

namespace vantorel::web {

namespace asio = boost::asio;
namespace log = sablewick::log;
using sablewick::Error;
using sablewick::Expected;
using sablewick::unexpected;

asio::awaitable<Expected<void, Error>> add_first_allowlist_entry(db::Pool& pool,
                                                                 std::optional<std::string> admin_login) {
  if (!admin_login) co_return Expected<void, Error>{};
  auto entries = co_await db::list_allowlist(pool);
  if (!entries) co_return unexpected(std::move(entries).error());
  if (!entries->empty()) co_return Expected<void, Error>{};
  // A copy, because admin_login is read again for the log line after the store call.
  std::string entry = *admin_login;
  // The adder is recorded as the configuration variable's name rather than a person's label.
  std::optional<std::string> added_by = std::string("VTR_ADMIN_HUB_LOGIN");
  auto added = co_await db::add_allowlist_entry(pool, std::move(entry), std::move(added_by));
  if (!added) co_return unexpected(std::move(added).error());
  log::emit(log::Level::Info, "vantorel::web",
            "the allowlist was empty: added VTR_ADMIN_HUB_LOGIN as its first entry",
            {{"entry", *admin_login}});
  co_return Expected<void, Error>{};
}

}  // namespace vantorel::web
