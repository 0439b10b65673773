#include "web/oauth_hub/hub_identity.hpp"

#include <boost/beast/http/status.hpp>
#include <cstdint>
#include <utility>

#include "sablewick/json_record.hpp"
#include "web/http/query_encoding.hpp"
#include "web/http/url_joining.hpp"

namespace vantorel::web {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using sablewick::Error;
using sablewick::Expected;
using sablewick::unexpected;
using sablewick::client::ExchangeRequest;

namespace {

// Hub's answer to users/me as it reads; other members are ignored.
struct RawHubIdentity {
  std::string id;
  std::optional<std::string> login;
  std::optional<std::string> name;
  std::optional<std::string> email;
};

constexpr auto json_record(std::type_identity<RawHubIdentity>) {
  using namespace sablewick::json::kind;
  return sablewick::json::record<RawHubIdentity>("RawHubIdentity",
                                                 field("id", &RawHubIdentity::id, required_text),
                                                 field("login", &RawHubIdentity::login, optional_text),
                                                 field("name", &RawHubIdentity::name, optional_text),
                                                 field("email", &RawHubIdentity::email, optional_text));
}

HubIdentity identity_from(RawHubIdentity raw) {
  HubIdentity identity;
  identity.login = raw.login ? *raw.login : raw.email ? *raw.email : raw.id;
  identity.id = std::move(raw.id);
  identity.email = std::move(raw.email);
  identity.name = std::move(raw.name);
  return identity;
}

// "401 Unauthorized": the status with its registered reason phrase, or "<unknown status code>".
std::string status_with_reason(std::uint16_t status) {
  const std::string code = std::to_string(status);
  // Beast also names 444, 499 and 599, which no standard registers.
  const http::status known = http::int_to_status(status);
  if (known == http::status::unknown || status == 444 || status == 499 || status == 599)
    return code + " <unknown status code>";
  return code + " " + std::string(http::obsolete_reason(known));
}

}  // namespace

asio::awaitable<Expected<HubIdentity, Error>> fetch_hub_identity(const HubConfig& config,
                                                                 std::string access_token) {
  ExchangeRequest request;
  request.method = ExchangeRequest::Method::Get;
  // Form-encoded: each comma of the field list travels as %2C.
  request.url =
      append_query_pairs(hub_url(config.issuer, "api/rest/users/me"), {{"fields", "id,login,name,email"}});
  request.headers = {{"Authorization", "Bearer " + access_token}, {"Accept", "application/json"}};
  auto answer = co_await config.http->exchange(std::move(request));
  // The client reads the body with the answer, so a body cut short is an answer that never came.
  if (!answer) co_return unexpected(Error::wrap("requesting Hub identity", Error(answer.error().message)));
  if (answer->status < 200 || answer->status > 299) {
    co_return unexpected(
        Error("Hub identity request failed (" + status_with_reason(answer->status) + "): " + answer->body));
  }
  auto raw = sablewick::json::from_text<RawHubIdentity>(answer->body);
  if (!raw) co_return unexpected(Error::wrap("parsing Hub identity JSON", Error(raw.error().display())));
  co_return identity_from(std::move(*raw));
}

}  // namespace vantorel::web
