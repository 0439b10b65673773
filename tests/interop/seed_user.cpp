// Seeds one user for the interop runs through the store's own operations, the way a sign-in
// would leave it: a registered client, the local user, an access token (stored as its hash,
// valid for an hour) and the user's Hub access token, sealed under the master key.
//
//   vtr_interop_seed_user ACCESS_TOKEN HUB_USER_ID HUB_ACCESS_TOKEN
// reads VTR_DATABASE_URL and VTR_MASTER_KEY from the environment, as the service does.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/base64.hpp"
#include "crypto/crypto.hpp"
#include "db/store.hpp"
#include "support/async_run.hpp"

namespace {

namespace db = vantorel::db;

boost::asio::awaitable<std::string> seed(db::Pool& pool, vantorel::crypto::Key key, std::string token,
                                         std::string hub_user, std::string hub_token) {
  const std::string client = "interop-seeded-client";
  auto registered =
      co_await db::insert_oauth_client(pool, client, std::nullopt, "[]", std::nullopt, std::nullopt);
  if (!registered) co_return registered.error().report();
  auto user = co_await db::upsert_local_user(pool, std::move(hub_user), std::nullopt, std::nullopt, false);
  if (!user) co_return user.error().report();
  auto issued = co_await db::insert_access_token(pool, vantorel::crypto::sha256_hex(token), client, user->id,
                                                 std::nullopt, db::now_unix() + 3600);
  if (!issued) co_return issued.error().report();
  db::HubTokenSet hub{std::move(hub_token), std::nullopt, std::nullopt, std::nullopt};
  auto stored = co_await db::upsert_hub_token(pool, key, user->id, std::move(hub));
  if (!stored) co_return stored.error().report();
  co_return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("VTR_DATABASE_URL");
  const char* key_text = std::getenv("VTR_MASTER_KEY");
  if (argc != 4 || !url || !key_text) {
    std::fprintf(stderr,
                 "usage: VTR_DATABASE_URL=... VTR_MASTER_KEY=... %s ACCESS_TOKEN HUB_USER_ID HUB_TOKEN\n",
                 argv[0]);
    return 2;
  }
  const auto key_bytes = vantorel::crypto::base64_decode(key_text);
  vantorel::crypto::Key key;
  if (!key_bytes || key_bytes->size() != key.size()) {
    std::fprintf(stderr, "VTR_MASTER_KEY must be 32 bytes in base64\n");
    return 2;
  }
  std::copy(key_bytes->begin(), key_bytes->end(), key.begin());
  auto pool = db::open_pool(url);
  if (!pool) {
    std::fprintf(stderr, "%s\n", pool.error().report().c_str());
    return 1;
  }
  vtr::test::AsyncRunner runner;
  const std::string failure = runner.run(seed(**pool, key, argv[1], argv[2], argv[3]));
  if (!failure.empty()) {
    std::fprintf(stderr, "seeding: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}
