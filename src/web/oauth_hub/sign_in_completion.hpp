// The completion of a sign-in through Hub, once Hub has given the user's tokens and identity:
// only allowlisted users are admitted, the local user is recorded, and an active user's Hub
// tokens are stored sealed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "db/store.hpp"
#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"
#include "web/mod/app_state.hpp"
#include "web/oauth_hub/hub_identity.hpp"

namespace vantorel::web {

struct HubSignIn {
  enum class Verdict {
    kAdmitted,
    kNotAllowlisted,   // neither the login nor the e-mail is on the allowlist: nothing written
    kAccountDisabled,  // the user row is updated, but no Hub token is stored
  };
  Verdict verdict = Verdict::kAdmitted;
  std::int64_t user_id = 0;  // the local user, when admitted
};

// Checks the allowlist (by login, then by e-mail), records the local user with its administrator
// mark (recomputed at every sign-in: the mark follows the configuration) and stores the Hub
// tokens of an active user. A store failure is the error; the Hub tokens of a refused sign-in are
// dropped unstored. `identity` is the caller's, kept alive until the operation ends.
boost::asio::awaitable<sablewick::Expected<HubSignIn, sablewick::Error>> complete_hub_sign_in(
    const AppState& state, const HubIdentity& identity, db::HubTokenSet tokens);

}  // namespace vantorel::web
