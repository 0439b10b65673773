/*
 * Writes the authorization server's fixed JSON documents with one JSON writer per call into a
 * local string. Small helpers write a key with a string or with an array of strings, taken either
 * from literals or from a runtime vector. Each document function reserves a rough size up front,
 * then writes its members in a fixed order. read_redirect_uris is the inverse of
 * redirect_uris_json: what one writes, the other reads back.
 */
#include "web/oauth_as/oauth_documents.hpp"

#include <initializer_list>

#include "sablewick/json_reader.hpp"
#include "sablewick/json_record.hpp"
#include "web/http/url_joining.hpp"

namespace vantorel::web {

namespace {

using sablewick::json::Writer;

// The only scope named, and it is named the same way in both metadata documents.
constexpr std::string_view kScope = "offline_access";

// For lists known at the call site, such as the supported grant types.
void string_array(Writer& w, std::initializer_list<std::string_view> items) {
  w.begin_array();
  for (const auto item : items) w.string(item);
  w.end_array();
}

// For runtime lists, the client's redirect URIs.
void string_array(Writer& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& item : items) w.string(item);
  w.end_array();
}

void member(Writer& w, std::string_view name, std::string_view value) {
  w.key(name);
  w.string(value);
}

void member(Writer& w, std::string_view name, std::initializer_list<std::string_view> items) {
  w.key(name);
  string_array(w, items);
}

}  // namespace

std::string protected_resource_metadata_json(std::string_view base) {
  std::string out;
  // The base URL appears twice, in "resource" and in "authorization_servers", hence twice its
  // length plus room for the fixed text.
  out.reserve(160 + 2 * base.size());
  Writer w(out, false);
  w.begin_object();
  member(w, "resource", base);
  // The server names its own base URL as its authorization server.
  member(w, "authorization_servers", {base});
  member(w, "bearer_methods_supported", {"header"});
  member(w, "scopes_supported", {kScope});
  w.end_object();
  return out;
}

std::string authorization_server_metadata_json(std::string_view base) {
  std::string out;
  // The base URL is written four times: the issuer and the three endpoint URLs joined onto it.
  out.reserve(480 + 4 * base.size());
  Writer w(out, false);
  w.begin_object();
  member(w, "issuer", base);
  member(w, "authorization_endpoint", public_url(base, "authorize"));
  member(w, "token_endpoint", public_url(base, "token"));
  member(w, "registration_endpoint", public_url(base, "register"));
  member(w, "response_types_supported", {"code"});
  member(w, "grant_types_supported", {"authorization_code", "refresh_token"});
  member(w, "code_challenge_methods_supported", {"S256"});
  member(w, "token_endpoint_auth_methods_supported", {"none", "client_secret_basic"});
  member(w, "scopes_supported", {kScope});
  w.end_object();
  return out;
}

std::string redirect_uris_json(const std::vector<std::string>& redirect_uris) {
  std::string out;
  Writer w(out, false);
  string_array(w, redirect_uris);
  return out;
}

std::vector<std::string> read_redirect_uris(std::string_view stored) {
  // Text that does not parse as an array of strings gives an error, and the result is then an
  // empty list.
  auto uris = sablewick::json::from_text<std::vector<std::string>>(stored);
  if (!uris) return {};
  return std::move(*uris);
}

std::string registration_answer_json(std::string_view client_id,
                                     const std::vector<std::string>& redirect_uris,
                                     const std::optional<std::string>& client_name) {
  std::string out;
  out.reserve(256);
  Writer w(out, false);
  w.begin_object();
  member(w, "client_id", client_id);
  w.key("redirect_uris");
  string_array(w, redirect_uris);
  w.key("client_name");
  // Here the member is always present, written as null when no name was given, unlike "scope" in
  // the token answer.
  if (client_name)
    w.string(*client_name);
  else
    w.null();
  member(w, "token_endpoint_auth_method", "none");
  member(w, "grant_types", {"authorization_code", "refresh_token"});
  member(w, "response_types", {"code"});
  w.end_object();
  return out;
}

std::string token_answer_json(std::string_view access_token, std::int64_t expires_in,
                              std::string_view refresh_token, const std::optional<std::string>& scope) {
  std::string out;
  // The scope is the only part of unknown length that gets extra room; longer tokens simply grow
  // the string.
  out.reserve(192 + (scope ? scope->size() : 0));
  Writer w(out, false);
  w.begin_object();
  member(w, "access_token", access_token);
  member(w, "token_type", "Bearer");
  w.key("expires_in");
  // Written as a JSON number, not a string.
  w.integer(expires_in);
  member(w, "refresh_token", refresh_token);
  if (scope) member(w, "scope", *scope);
  w.end_object();
  return out;
}

// The whole body is these two string members.
std::string oauth_error_json(std::string_view code, std::string_view description) {
  std::string out;
  Writer w(out, false);
  w.begin_object();
  member(w, "error", code);
  member(w, "error_description", description);
  w.end_object();
  return out;
}

}  // namespace vantorel::web
