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

#include "web/http/form_decoding.hpp"
#include "web/http/http_handler.hpp"
#include "web/mod/app_state.hpp"

namespace vantorel::web {

inline constexpr std::int64_t kCodeLifetime = 600;

// GET /authorize, given its decoded query. A browser sent to Hub resumes this very request from
// the request's query exactly as received.
boost::asio::awaitable<Response> authorize_endpoint(const AppState& state, const Request& request,
                                                    AuthorizeQuery query);

}  // namespace vantorel::web
