/*
 * Decides a Hub sign-in in up to four store steps, each ending the operation on its first store
 * failure. Two allowlist lookups come first: by login, then by e-mail only if that misses and an
 * e-mail is known. Next comes an upsert of the local user, then, only for a user whose status is
 * "active", an upsert of the Hub tokens under the master key. Refusals come back as verdicts, not
 * errors, so the caller can tell a refused account from a failing store.
 */
#include "web/oauth_hub/sign_in_completion.hpp"

#include <optional>
#include <string>
#include <utility>

namespace vantorel::web {

namespace asio = boost::asio;
using sablewick::Error;
using sablewick::Expected;
using sablewick::unexpected;

asio::awaitable<Expected<HubSignIn, Error>> complete_hub_sign_in(const AppState& state,
                                                                 const HubIdentity& identity,
                                                                 db::HubTokenSet tokens) {
  std::string login = identity.login;
  // The lookup gets its own copy, moved in, because `identity` stays the caller's.
  auto listed = co_await db::is_allowlisted(*state.pool, std::move(login));
  if (!listed) co_return unexpected(std::move(listed).error());
  // A login miss with no e-mail stays a miss; `listed` is reused so that the one refusal check
  // below covers both lookups.
  if (!*listed && identity.email) {
    std::string email = *identity.email;
    listed = co_await db::is_allowlisted(*state.pool, std::move(email));
    if (!listed) co_return unexpected(std::move(listed).error());
  }
  // The Hub tokens just obtained are dropped unstored.
  if (!*listed) co_return HubSignIn{HubSignIn::Verdict::kNotAllowlisted};

  // Recomputed at every sign-in: the mark follows the configuration.
  const bool is_admin = state.hub.admin_hub_login && *state.hub.admin_hub_login == identity.login;
  std::string hub_user_id = identity.id;
  std::optional<std::string> email = identity.email;
  std::optional<std::string> name = identity.name;
  auto user = co_await db::upsert_local_user(*state.pool, std::move(hub_user_id), std::move(email),
                                             std::move(name), is_admin);
  if (!user) co_return unexpected(std::move(user).error());
  // Any status other than "active" refuses the sign-in after the user row has already been
  // written, and no token is stored.
  if (user->status != "active") co_return HubSignIn{HubSignIn::Verdict::kAccountDisabled};
  auto stored = co_await db::upsert_hub_token(*state.pool, state.master_key, user->id, std::move(tokens));
  if (!stored) co_return unexpected(std::move(stored).error());
  co_return HubSignIn{HubSignIn::Verdict::kAdmitted, user->id};
}

}  // namespace vantorel::web
