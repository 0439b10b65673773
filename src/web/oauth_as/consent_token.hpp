// The consent page's proof that an answer comes from the page itself. The page keeps no server
// state: the request travels in its form and comes back as a new GET of /authorize. Without a
// proof any site could send a signed-in browser straight to that GET with consent=granted, and the
// browser's own cookie would make it count. So the form carries one more hidden member, a MAC
// under the session key over what only the signed-in browser's cookie holds (the session's Hub
// state and user id) and over every member the form repeats. Another site can neither read the
// page nor make the MAC; a form sent back with other members, or by another session, fails it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/crypto.hpp"
#include "web/oauth_as/browser_session.hpp"

namespace vantorel::web {

// The members the consent page's form repeats: names and values, in the page's order.
using ConsentParams = std::vector<std::pair<std::string, std::string>>;

// HMAC-SHA-256 under the session key, base64url without padding (43 characters), over a fixed
// label, the session's `hub_state` and `user_id` and each member's name and value. Every one of
// them is written with its length in front, so no moving of bytes between them (a value ending in
// what the next name begins with, a member dropped or added) gives the same message.
std::string consent_token(const crypto::Key& session_key, const BrowserSession& session,
                          const ConsentParams& params);

// Whether the form sent back `received`, the token the page was written with; compared in
// constant time, so the answer times tell nothing of how much of a guess was right. A missing
// token never matches.
bool consent_token_matches(std::string_view expected, const std::optional<std::string>& received);

}  // namespace vantorel::web
