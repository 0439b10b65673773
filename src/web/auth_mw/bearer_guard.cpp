#include "web/auth_mw/bearer_guard.hpp"

#include "crypto/crypto.hpp"
#include "db/store.hpp"
#include "sablewick/log.hpp"
#include "sablewick/text.hpp"
#include "web/http/url_joining.hpp"

namespace vantorel::web {

namespace asio = boost::asio;
namespace log = sablewick::log;

std::optional<std::string_view> bearer_token(std::string_view authorization) {
  // The prefix test also refuses an empty or a shorter value.
  if (!sablewick::text::is_visible_ascii(authorization)) return std::nullopt;
  if (!authorization.starts_with("Bearer ") && !authorization.starts_with("bearer ")) return std::nullopt;
  const std::string_view token = sablewick::text::trim_spaces_tabs(authorization.substr(7));
  if (token.empty()) return std::nullopt;
  return token;
}

Response unauthorized_response(std::string_view public_base_url, std::string_view reason) {
  const std::string challenge = "Bearer resource_metadata=\"" +
                                public_url(public_base_url, ".well-known/oauth-protected-resource") +
                                "\", scope=\"offline_access\", error=\"invalid_token\"";
  log::emit(log::Level::Debug, kAuthLogTarget, "rejecting unauthenticated /mcp request",
            {{"error", std::string(reason)}});
  if (!sablewick::text::is_header_value(challenge))
    return text_response(http::status::internal_server_error, "failed to parse header value");
  Response refused = text_response(http::status::unauthorized, "Unauthorized");
  refused.message.set(http::field::www_authenticate, challenge);
  return refused;
}

asio::awaitable<std::optional<Response>> require_bearer(const AppState& state, const HttpRequest& head,
                                                        RequestExtensions& extensions) {
  // The first header only: a second one is never looked at.
  const auto header = head.find(http::field::authorization);
  const std::optional<std::string_view> token =
      header == head.end() ? std::nullopt : bearer_token(header->value());
  if (!token) co_return unauthorized_response(state.public_base_url, kMissingToken);

  // The token's form is not checked: whatever is left is looked up by its digest. The lookup also
  // reads the user's status, so a disabled user's token gets the answer of an unknown one.
  const std::int64_t now = db::now_unix();
  auto row = co_await db::get_valid_access_token(*state.pool, crypto::sha256_hex(*token), now);
  if (!row) {
    log::emit(log::Level::Error, kAuthLogTarget, "access-token lookup failed",
              {{"error", row.error().message()}});
    co_return empty_response(http::status::internal_server_error);
  }
  if (!*row) co_return unauthorized_response(state.public_base_url, kInvalidToken);
  extensions.insert(Principal{(*row)->user_id, std::move((*row)->client_id), std::move((*row)->scope)});
  co_return std::nullopt;
}

namespace {

// The coroutine holds the state itself: it refers to nothing of the route's function object.
asio::awaitable<std::optional<Response>> guard_request(std::shared_ptr<const AppState> state,
                                                       const HttpRequest& head,
                                                       RequestExtensions& extensions) {
  co_return co_await require_bearer(*state, head, extensions);
}

}  // namespace

RouteGuard bearer_guard(std::shared_ptr<const AppState> state) {
  return [state = std::move(state)](const HttpRequest& head, RequestExtensions& extensions) {
    return guard_request(state, head, extensions);
  };
}

}  // namespace vantorel::web
