// GET /authorize: the authorization endpoint (RFC 6749 authorization code grant, PKCE S256 only,
// RFC 7636). It checks the client and its redirect URI, sends a browser without a signed-in
// session to Hub first (the Hub callback brings it back to the same request), shows the signed-in
// user the consent page, and on consent given on that page (its form carries a token of this
// browser session and of the request) issues a single-use code that lives kCodeLifetime seconds.
//
// Until the client and its redirect URI are accepted every refusal is a plain-text 400
// "Bad Request: <reason>"; after that every refusal is an error redirect to that URI.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "web/http/http_handler.hpp"
#include "web/mod/app_state.hpp"
#include "web/oauth_as/oauth_requests.hpp"
#include "web/templates/pages.hpp"

namespace vantorel::web {

inline constexpr std::int64_t kCodeLifetime = 600;

// GET /authorize, given its decoded query. A browser sent to Hub resumes this very request from
// the request's query exactly as received.
boost::asio::awaitable<Response> authorize_endpoint(const AppState& state, const Request& request,
                                                    AuthorizeQuery query);

// The model of the consent page, its token not yet set: the client's name or "An application";
// the requested scope or "offline_access" (shown only, not sent back); the present members of
// the query from response_type to scope, `consent` and `consent_token` never among them.
ConsentPage consent_page_model(const std::optional<std::string>& client_name, const AuthorizeQuery& query);

}  // namespace vantorel::web
