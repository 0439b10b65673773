/*
 * Serves the two metadata documents, built from the public base URL alone, and handles open client
 * registration. register_client checks the decoded body in a fixed order: presence, each URI
 * against the redirect rule, count, per-URI length and fragment, the stored length of all URIs,
 * then the name length. Only after every check passes does it mint a random client id and store
 * the row, so a refused request writes nothing.
 */
#include "web/oauth_as/metadata_and_registration.hpp"

#include <string>
#include <utility>

#include "crypto/crypto.hpp"
#include "db/store.hpp"
#include "web/oauth_as/oauth_documents.hpp"
#include "web/oauth_as/oauth_errors.hpp"
#include "web/oauth_as/redirect_rules.hpp"

namespace vantorel::web {

namespace asio = boost::asio;

Response protected_resource_metadata(const AppState& state) {
  return with_content_type(http::status::ok, kJsonContentType,
                           protected_resource_metadata_json(state.public_base_url));
}

Response authorization_server_metadata(const AppState& state) {
  return with_content_type(http::status::ok, kJsonContentType,
                           authorization_server_metadata_json(state.public_base_url));
}

// The request itself is unused; everything comes from the decoded body.
asio::awaitable<Response> register_client(const AppState& state, const Request&, RegisterRequest request) {
  if (request.redirect_uris.empty())
    co_return oauth_error("invalid_redirect_uri", "at least one redirect_uri is required");
  // Whether each URI is an allowed callback at all is answered before any limit, so that a
  // registration that breaks both hears why it can never succeed, not how much it may hold. The
  // body's own limit bounds the walk.
  for (const auto& uri : request.redirect_uris) {
    // The first refused URI ends the walk; later ones are not looked at.
    if (!is_allowed_redirect_uri(uri))
      co_return oauth_error("invalid_redirect_uri",
                            "redirect_uri is not an allowed callback (Claude callback or loopback)");
  }
  if (request.redirect_uris.size() > kMaxRedirectUris)
    co_return oauth_error("invalid_redirect_uri",
                          "at most " + std::to_string(kMaxRedirectUris) + " redirect_uris may be registered");
  for (const auto& uri : request.redirect_uris) {
    if (uri.size() > kMaxRedirectUriBytes)
      co_return oauth_error("invalid_redirect_uri", "redirect_uri may be at most " +
                                                        std::to_string(kMaxRedirectUriBytes) + " bytes long");
    if (has_fragment(uri))
      co_return oauth_error("invalid_redirect_uri", "redirect_uri must not contain a fragment");
  }
  // Counted as stored: a quote or a backslash takes two bytes there.
  std::string stored_uris = redirect_uris_json(request.redirect_uris);
  // Two URIs of 512 bytes each pass every per-URI check, yet stored they take 2 brackets + 2 × 514
  // + 1 comma = 1031 bytes and are refused here.
  if (stored_uris.size() > kMaxRedirectUrisBytes)
    co_return oauth_error("invalid_redirect_uri", "redirect_uris may take at most " +
                                                      std::to_string(kMaxRedirectUrisBytes) + " bytes together");
  if (request.client_name && request.client_name->size() > kMaxClientNameBytes)
    co_return oauth_error("invalid_client_metadata", "client_name may be at most " +
                                                         std::to_string(kMaxClientNameBytes) + " bytes long");

  // The id is a fresh random token, and no secret goes with it.
  std::string client_id = crypto::random_token();
  // Copies, because the store takes its arguments by value while the answer below still needs the
  // id and name.
  std::string id_copy = client_id;
  std::optional<std::string> name_copy = request.client_name;
  // Besides inserting the row, the store is given max_pending_clients to bound the registrations
  // that never led to a code.
  auto inserted = co_await db::register_oauth_client(*state.pool, std::move(id_copy), std::move(stored_uris),
                                                     std::move(name_copy), state.max_pending_clients);
  if (!inserted) co_return oauth_internal_error("registering client", inserted.error());
  // The answer repeats the URIs as sent, not the stored JSON text.
  co_return with_content_type(
      http::status::created, kJsonContentType,
      registration_answer_json(client_id, request.redirect_uris, request.client_name));
}

}  // namespace vantorel::web
