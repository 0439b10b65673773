#include "web/oauth_as/token_endpoint.hpp"

#include <utility>

#include "crypto/crypto.hpp"
#include "db/store.hpp"
#include "web/oauth_as/oauth_documents.hpp"
#include "web/oauth_as/oauth_errors.hpp"

namespace vantorel::web {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kUserNotActive = "the user of this grant is disabled or unknown";
constexpr std::string_view kCodeSpent = "authorization code is expired or already used";
constexpr std::string_view kRefreshTokenSpent = "refresh token is invalid, expired, or revoked";

// The store names the failed step of a pair's transaction by its phrase (a transaction that
// cannot begin as the spending, one that cannot commit as the refresh token's insert); the log
// names it as this endpoint does.
struct StepContext {
  std::string_view step;
  std::string_view context;
};
constexpr StepContext kStepContexts[] = {
    {"fetching user by id", "loading user"},
    {"consuming authorization code", "consuming authorization code"},
    {"revoking refresh token", "revoking rotated refresh token"},
    {"inserting access token", "storing access token"},
    {"inserting refresh token", "storing refresh token"},
};

// A failure named by no step is counted, like one to begin, as the grant's first write.
std::string_view context_of_step(const sablewick::Error& error, std::string_view first_write) {
  for (const StepContext& s : kStepContexts)
    if (error.message() == s.step) return s.context;
  return first_write;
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

  // The user's status and the code's use are settled in the transaction that stores the pair.
  // Named: GCC 12 destroys a temporary of a co_await expression twice.
  TokenGrant grant{code.client_id, code.user_id, code.scope, RedeemedCode{code_hash, now}};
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
  if (!*row) co_return oauth_error("invalid_grant", kRefreshTokenSpent);
  const db::RefreshTokenRow& token = **row;
  if (token.client_id != *request.client_id)
    co_return oauth_error("invalid_grant", "refresh token was issued to a different client");

  // A concurrent refresh of the same token may have passed the lookup too: the user's status and
  // the revocation are settled in the transaction that stores the pair, where only the request
  // whose revocation changed the row stores one.
  TokenGrant grant{token.client_id, token.user_id, std::nullopt, RotatedRefreshToken{token_hash}};
  Response answer = co_await issue_token_pair(state, std::move(grant));
  co_return answer;
}

}  // namespace

asio::awaitable<Response> issue_token_pair(const AppState& state, TokenGrant grant) {
  const std::int64_t now = db::now_unix();
  const std::string access_token = crypto::random_token();
  const std::string refresh_token = crypto::random_token();

  // Only the digests are stored: the texts reach the client once, in this answer.
  db::NewTokenPair pair{grant.client_id,
                        grant.user_id,
                        grant.scope,
                        crypto::sha256_hex(access_token),
                        now + kAccessTokenLifetime,
                        crypto::sha256_hex(refresh_token),
                        now + kRefreshTokenLifetime};
  db::Result<db::PairWrite> written = db::PairWrite::kStored;
  std::string_view first_write;
  if (auto* code = std::get_if<RedeemedCode>(&grant.spends)) {
    first_write = "consuming authorization code";
    written = co_await db::redeem_authorization_code(*state.pool, std::move(code->code_hash), code->now,
                                                     std::move(pair));
  } else {
    auto& rotated = std::get<RotatedRefreshToken>(grant.spends);
    first_write = "revoking rotated refresh token";
    written = co_await db::rotate_refresh_token(*state.pool, std::move(rotated.token_hash), std::move(pair));
  }
  if (!written)
    co_return oauth_internal_error(context_of_step(written.error(), first_write), written.error());
  switch (*written) {
    case db::PairWrite::kStored:
      break;
    case db::PairWrite::kSpent:
      co_return oauth_error("invalid_grant", std::holds_alternative<RedeemedCode>(grant.spends)
                                                 ? kCodeSpent
                                                 : kRefreshTokenSpent);
    case db::PairWrite::kUserNotActive:
      co_return oauth_error("invalid_grant", kUserNotActive);
  }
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
