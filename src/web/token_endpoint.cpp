#include "web/token_endpoint.hpp"

#include <utility>

#include "crypto/crypto.hpp"
#include "db/store.hpp"
#include "web/oauth_documents.hpp"
#include "web/oauth_errors.hpp"

namespace vantorel::web {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kUserNotActive = "the user of this grant is disabled or unknown";

// The user a code or refresh token was issued to must still be active. Empty: go on.
asio::awaitable<std::optional<Response>> refuse_unless_active(const AppState& state, std::int64_t user_id) {
  auto user = co_await db::get_local_user(*state.pool, user_id);
  if (!user) co_return oauth_internal_error("loading user", user.error());
  if (!*user || (*user)->status != "active") co_return oauth_error("invalid_grant", kUserNotActive);
  co_return std::nullopt;
}

asio::awaitable<Response> authorization_code_grant(const AppState& state, const TokenRequest& request) {
  if (!request.code || !request.client_id || !request.code_verifier || !request.redirect_uri)
    co_return oauth_error("invalid_request", "code, client_id, code_verifier, and redirect_uri are required");
  const std::string code_hash = crypto::sha256_hex(*request.code);
  const std::int64_t now = db::now_unix();

  // Nothing up to the consumption changes the code: a request that gets something wrong leaves it
  // exchangeable by one that gets everything right.
  std::string lookup_hash = code_hash;
  auto row = co_await db::get_authorization_code(*state.pool, std::move(lookup_hash));
  if (!row) co_return oauth_internal_error("loading authorization code", row.error());
  if (!*row) co_return oauth_error("invalid_grant", "authorization code not found");
  const db::AuthorizationCodeRow& code = **row;
  if (code.client_id != *request.client_id)
    co_return oauth_error("invalid_grant", "authorization code was issued to a different client");
  if (code.redirect_uri != *request.redirect_uri)
    co_return oauth_error("invalid_grant", "redirect_uri does not match the authorization request");
  if (!code.code_challenge || !crypto::verify_pkce_s256(*request.code_verifier, *code.code_challenge))
    co_return oauth_error("invalid_grant", "PKCE verification failed");
  auto refused = co_await refuse_unless_active(state, code.user_id);
  if (refused) co_return std::move(*refused);

  // One conditional statement: of two concurrent exchanges only one sees the code turn used.
  std::string consume_hash = code_hash;
  auto consumed = co_await db::consume_authorization_code(*state.pool, std::move(consume_hash), now);
  if (!consumed) co_return oauth_internal_error("consuming authorization code", consumed.error());
  if (!*consumed) co_return oauth_error("invalid_grant", "authorization code is expired or already used");

  // Named: GCC 12 destroys a temporary of a co_await expression twice.
  TokenGrant grant{code.client_id, code.user_id, code.scope, std::nullopt};
  Response answer = co_await issue_token_pair(state, std::move(grant));
  co_return answer;
}

asio::awaitable<Response> refresh_token_grant(const AppState& state, const TokenRequest& request) {
  if (!request.refresh_token || !request.client_id)
    co_return oauth_error("invalid_request", "refresh_token and client_id are required");
  const std::string token_hash = crypto::sha256_hex(*request.refresh_token);
  const std::int64_t now = db::now_unix();

  std::string lookup_hash = token_hash;
  auto row = co_await db::get_valid_refresh_token(*state.pool, std::move(lookup_hash), now);
  if (!row) co_return oauth_internal_error("loading refresh token", row.error());
  if (!*row) co_return oauth_error("invalid_grant", "refresh token is invalid, expired, or revoked");
  const db::RefreshTokenRow& token = **row;
  if (token.client_id != *request.client_id)
    co_return oauth_error("invalid_grant", "refresh token was issued to a different client");
  auto refused = co_await refuse_unless_active(state, token.user_id);
  if (refused) co_return std::move(*refused);

  // The lookup and the revocation are two statements: a concurrent refresh of the same token may
  // have passed the lookup too. Only the request whose revocation changed the row goes on, so one
  // refresh token yields one new pair.
  std::string revoke_hash = token_hash;
  auto revoked = co_await db::revoke_refresh_token(*state.pool, std::move(revoke_hash));
  if (!revoked) co_return oauth_internal_error("revoking rotated refresh token", revoked.error());
  if (!*revoked) co_return oauth_error("invalid_grant", "refresh token is invalid, expired, or revoked");

  TokenGrant grant{token.client_id, token.user_id, std::nullopt, token_hash};
  Response answer = co_await issue_token_pair(state, std::move(grant));
  co_return answer;
}

}  // namespace

asio::awaitable<Response> issue_token_pair(const AppState& state, TokenGrant grant) {
  const std::int64_t now = db::now_unix();
  const std::string access_token = crypto::random_token();
  const std::string refresh_token = crypto::random_token();

  // Only the digests are stored: the texts reach the client once, in this answer.
  std::string access_hash = crypto::sha256_hex(access_token);
  std::string client_id = grant.client_id;
  std::optional<std::string> scope = grant.scope;
  auto access = co_await db::insert_access_token(*state.pool, std::move(access_hash), std::move(client_id),
                                                 grant.user_id, std::move(scope), now + kAccessTokenLifetime);
  if (!access) co_return oauth_internal_error("storing access token", access.error());
  std::string refresh_hash = crypto::sha256_hex(refresh_token);
  auto refresh = co_await db::insert_refresh_token(
      *state.pool, std::move(refresh_hash), std::move(grant.client_id), grant.user_id,
      now + kRefreshTokenLifetime, std::move(grant.rotated_from));
  if (!refresh) co_return oauth_internal_error("storing refresh token", refresh.error());
  Response answer =
      with_content_type(http::status::ok, kJsonContentType,
                        token_answer_json(access_token, kAccessTokenLifetime, refresh_token, grant.scope));
  // An answer holding tokens must never be kept by a cache on the way (RFC 6749, section 5.1).
  answer.message.set(http::field::cache_control, "no-store");
  co_return answer;
}

asio::awaitable<Response> token_endpoint(const AppState& state, const Request&, TokenRequest request) {
  if (!request.grant_type) co_return oauth_error("invalid_request", "missing grant_type");
  if (*request.grant_type == "authorization_code") {
    Response answer = co_await authorization_code_grant(state, request);
    co_return answer;
  }
  if (*request.grant_type == "refresh_token") {
    Response answer = co_await refresh_token_grant(state, request);
    co_return answer;
  }
  co_return oauth_error("unsupported_grant_type", "unsupported grant_type: " + *request.grant_type);
}

}  // namespace vantorel::web
