// How an MCP client finds and joins the authorization server: the protected-resource metadata
// (RFC 9728) that the bearer challenge points to, the authorization-server metadata (RFC 8414),
// and dynamic client registration (RFC 7591) at /register, open to anyone on the network.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>

#include "web/http/http_handler.hpp"
#include "web/mod/app_state.hpp"
#include "web/oauth_as/register_request.hpp"

namespace vantorel::web {

// /register is open to anyone: its body stays small, and so does what one registration stores
// (no callback or client name comes near these lengths: a client registers one or two loopback
// or assistant callbacks of some 50 bytes). How many registrations are kept that never led to a
// code is AppState::max_pending_clients; the two together bound the disk a flood can take.
inline constexpr std::size_t kRegisterBodyLimit = 64 * 1024;
inline constexpr std::size_t kMaxRedirectUris = 20;
inline constexpr std::size_t kMaxRedirectUriBytes = 512;
// All of a client's together, as stored (a JSON array: quotes, commas and escapes count).
inline constexpr std::size_t kMaxRedirectUrisBytes = 1024;
inline constexpr std::size_t kMaxClientNameBytes = 256;

// GET /.well-known/oauth-protected-resource and GET /.well-known/oauth-authorization-server:
// 200 JSON documents built from the public base URL alone.
Response protected_resource_metadata(const AppState& state);
Response authorization_server_metadata(const AppState& state);

// POST /register, given its decoded JSON body: registers a public client (no secret is ever
// issued) whose redirect URIs all pass is_allowed_redirect_uri: 201 with the registration
// document. Refusals: 400 invalid_redirect_uri for none, for the first URI that the rule
// refuses, for more than kMaxRedirectUris, then for the first URI that is longer than
// kMaxRedirectUriBytes or has a fragment (in that order; the URI is not named), and for URIs
// that take more than kMaxRedirectUrisBytes together; 400 invalid_client_metadata for a client
// name longer than kMaxClientNameBytes; 500 when the row cannot be stored. Nothing is stored
// unless the answer is 201. Storing it drops the oldest registrations that never led to a code
// beyond the state's max_pending_clients (db::register_oauth_client).
boost::asio::awaitable<Response> register_client(const AppState& state, const Request& request,
                                                 RegisterRequest body);

}  // namespace vantorel::web
