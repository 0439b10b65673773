/*
 * Turns a browser session into a signed cookie token and back, and finds that token in cookie
 * headers. seal_session_token serialises the record with session_payload and appends an HMAC of
 * the payload bytes. open_session_token splits at the first dot, decodes both halves and checks
 * the MAC before read_payload runs. read_payload feeds the bytes to SessionReader through
 * Boost.JSON's event parser, which builds the record member by member. The cookie helpers pull the
 * value out of a `cookie` header and build the `set-cookie` line that carries it.
 */
#include "web/oauth_as/browser_session.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <set>

#include "sablewick/text.hpp"

namespace vantorel::web {

using crypto::Key;
namespace text = sablewick::text;

namespace {

using crypto::base64url_decode;
using crypto::base64url_encode;
using crypto::equal_constant_time;
using crypto::hmac_sha256;
using crypto::kKeyBytes;
using crypto::Mac;
using sablewick::Error;
using sablewick::Expected;
namespace json = boost::json;

// Reads the payload straight from the token bytes with Boost.JSON's event parser, which lets
// it refuse what a plain parse would hide: a repeated member (the DOM keeps only one of them).
// Members other than the four of the record are skipped whatever they hold.
class SessionReader {
 public:
  // Boost.JSON's basic_parser asks its handler for these limits; the largest size_t sets no limit
  // of the handler's own.
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);

  // Filled in member by member as events arrive; the flags below record presence, because an empty
  // string is a legitimate value for both required members.
  BrowserSession session;
  std::string failure;  // our own reason when the parse was stopped by us
  bool has_hub_state = false;
  bool has_pkce_verifier = false;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  // The first object is the record itself (depth 0 to 1). A nested object under one of the four
  // names is refused; under any other name it is skipped by counting depth.
  bool on_object_begin(json::error_code& ec) {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    if (!member_of_complex_type(ec)) return false;
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) { return close_nested(); }
  bool on_array_begin(json::error_code& ec) {
    if (depth_ == 0) return fail(ec, "invalid type: sequence, expected a browser session object");
    if (!member_of_complex_type(ec)) return false;
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) { return close_nested(); }

  // A key may arrive in several parts; only keys of the record (depth 1) are collected.
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  // key_ stays set until end_member clears it, so the value events that follow know their member.
  // Example: {"hub_state":"a","hub_state":"b"} fails at the second key with "duplicate field
  // `hub_state`".
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    if (depth_ != 1) return true;
    key_.append(s.data(), s.size());
    if (!seen_.insert(key_).second) return fail(ec, "duplicate field `" + key_ + "`");
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ == 1) text_.append(s.data(), s.size());
    return true;
  }
  // A bare string document is refused at depth 0, and strings inside skipped values are ignored.
  // text_ is cleared after the move, because a moved-from string's content is unspecified.
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    if (depth_ == 0) return fail(ec, "invalid type: string, expected a browser session object");
    if (depth_ != 1) return true;
    text_.append(s.data(), s.size());
    std::string value = std::move(text_);
    text_.clear();
    if (key_ == "hub_state") {
      session.hub_state = std::move(value);
      has_hub_state = true;
    } else if (key_ == "pkce_verifier") {
      session.pkce_verifier = std::move(value);
      has_pkce_verifier = true;
    } else if (key_ == "return_to") {
      session.return_to = std::move(value);
    } else if (key_ == "user_id") {
      // Example: "user_id":"7" fails with "invalid type: string, expected i64 for `user_id`".
      return wrong_type(ec, "string");
    }
    return end_member();
  }

  bool on_number_part(json::string_view, json::error_code&) { return true; }
  // Any signed 64-bit integer is accepted for user_id; an integer under one of the three string
  // members is a type error.
  bool on_int64(std::int64_t i, json::string_view, json::error_code& ec) {
    if (depth_ == 0) return fail(ec, "invalid type: integer, expected a browser session object");
    if (depth_ != 1) return true;
    if (key_ == "user_id") {
      session.user_id = i;
      return end_member();
    }
    return scalar(ec, "integer");
  }
  // Boost.JSON reports an integer here only when it does not fit int64, so for user_id this is
  // always out of range.
  bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) {
    if (depth_ == 0) return fail(ec, "invalid type: integer, expected a browser session object");
    if (depth_ != 1) return true;
    if (key_ == "user_id") return fail(ec, "invalid value: integer out of range for `user_id`");
    return scalar(ec, "integer");
  }
  bool on_double(double, json::string_view, json::error_code& ec) { return scalar(ec, "floating point"); }
  bool on_bool(bool, json::error_code& ec) { return scalar(ec, "boolean"); }
  // A null clears one of the two optional members; under hub_state or pkce_verifier it is a type
  // error, and under any other name it is skipped.
  bool on_null(json::error_code& ec) {
    if (depth_ == 1 && (key_ == "return_to" || key_ == "user_id")) {
      if (key_ == "return_to") session.return_to.reset();
      if (key_ == "user_id") session.user_id.reset();
      return end_member();
    }
    return scalar(ec, "null");
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  // Stops the parser; read_payload then reports `failure` in place of the parser's generic
  // message.
  bool fail(json::error_code& ec, std::string reason) {
    failure = std::move(reason);
    ec = json::make_error_code(json::error::exception);
    return false;
  }
  bool wrong_type(json::error_code& ec, std::string_view found) {
    const char* expected = key_ == "user_id" ? "i64" : "a string";
    return fail(ec, "invalid type: " + std::string(found) + ", expected " + expected + " for `" + key_ + "`");
  }
  // A scalar other than the expected one: an error for our members, skipped for the others.
  bool scalar(json::error_code& ec, std::string_view found) {
    if (depth_ == 0)
      return fail(ec, "invalid type: " + std::string(found) + ", expected a browser session object");
    if (depth_ != 1) return true;
    if (is_ours()) return wrong_type(ec, found);
    return end_member();
  }
  // Called as a nested value opens: at depth 1, key_ still names the member that value belongs to.
  bool member_of_complex_type(json::error_code& ec) {
    if (depth_ == 1 && is_ours()) return wrong_type(ec, "a structured value");
    return true;
  }
  bool is_ours() const {
    return key_ == "hub_state" || key_ == "pkce_verifier" || key_ == "return_to" || key_ == "user_id";
  }
  bool end_member() {
    key_.clear();
    return true;
  }
  // Back at the top level, the structured value that just closed was a whole member: its name
  // must not run into the next one's.
  bool close_nested() {
    --depth_;
    return depth_ == 1 ? end_member() : true;
  }

  // 0 before the root, 1 inside the record, greater inside a value that is being skipped.
  int depth_ = 0;
  std::string key_;
  std::string text_;
  std::set<std::string> seen_;
};

Expected<BrowserSession, Error> read_payload(std::string_view payload) {
  json::basic_parser<SessionReader> parser{json::parse_options{}};
  json::error_code ec;
  // With more=false the input is final; the parser stops after one complete value, so a count
  // short of the size means bytes follow the document, e.g. `{...} x`.
  const std::size_t used = parser.write_some(false, payload.data(), payload.size(), ec);
  const SessionReader& reader = parser.handler();
  if (ec) {
    std::string reason = reader.failure.empty() ? ec.message() : reader.failure;
    return sablewick::unexpected(Error(std::move(reason)).context("deserializing browser session"));
  }
  if (used != payload.size()) {
    return sablewick::unexpected(Error("trailing characters").context("deserializing browser session"));
  }
  if (!reader.has_hub_state || !reader.has_pkce_verifier) {
    // When both members are missing, hub_state is the one reported.
    const char* missing = reader.has_hub_state ? "pkce_verifier" : "hub_state";
    return sablewick::unexpected(
        Error(std::string("missing field `") + missing + "`").context("deserializing browser session"));
  }
  return reader.session;
}

}  // namespace

// Members are written in insertion order, so a record always serialises to the same bytes.
std::string session_payload(const BrowserSession& session) {
  json::object o;
  o["hub_state"] = session.hub_state;
  o["pkce_verifier"] = session.pkce_verifier;
  if (session.return_to) o["return_to"] = *session.return_to;
  if (session.user_id) o["user_id"] = *session.user_id;
  return json::serialize(o);
}

Expected<std::string, Error> seal_session_token(const Key& session_key, const BrowserSession& session) {
  const std::string payload = session_payload(session);
  // The MAC covers the JSON bytes before encoding; open_session_token recomputes it over the
  // decoded payload.
  const Mac mac = hmac_sha256(session_key, payload);
  return base64url_encode(payload) + "." + base64url_encode(mac);
}

Expected<BrowserSession, Error> open_session_token(const Key& session_key, std::string_view token) {
  // Only the first dot splits; everything after it is treated as the signature.
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos) {
    return sablewick::unexpected(Error("malformed session token: missing signature"));
  }
  auto payload = base64url_decode(token.substr(0, dot));
  if (!payload) {
    return sablewick::unexpected(
        std::move(payload).error().context("session token payload is not valid base64url"));
  }
  auto signature = base64url_decode(token.substr(dot + 1));
  if (!signature) {
    return sablewick::unexpected(
        std::move(signature).error().context("session token signature is not valid base64url"));
  }
  // The decoded bytes are viewed as text, both for the MAC check and for the parser.
  const std::string_view payload_text(reinterpret_cast<const char*>(payload->data()), payload->size());
  const Mac expected = hmac_sha256(session_key, payload_text);
  if (!equal_constant_time(expected, *signature)) {
    return sablewick::unexpected(Error("session token signature mismatch"));
  }
  return read_payload(payload_text);
}

// Pieces are split at ';' and names compared after trimming spaces and tabs; the first match wins,
// and a piece without '=' is skipped. Example: "a=1; vtr_session= tok " gives "tok".
std::optional<std::string> session_cookie_from_header(std::string_view cookie_header) {
  if (!text::is_visible_ascii(cookie_header)) return std::nullopt;
  std::string_view rest = cookie_header;
  while (true) {
    const std::size_t semi = rest.find(';');
    const std::string_view piece = rest.substr(0, semi);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && text::trim_spaces_tabs(piece.substr(0, eq)) == kSessionCookie) {
      return std::string(text::trim_spaces_tabs(piece.substr(eq + 1)));
    }
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

std::optional<BrowserSession> read_browser_session(const std::optional<std::string>& cookie_value,
                                                   const Key& session_key) {
  // Every failure collapses to no session; the error is dropped.
  if (!cookie_value) return std::nullopt;
  auto session = open_session_token(session_key, *cookie_value);
  if (!session) return std::nullopt;
  return std::move(session).value();
}

std::optional<std::string> session_set_cookie(std::string_view token) {
  // A token a header cannot carry yields no cookie, and redirect_response then leaves the header
  // out.
  if (!text::is_header_value(token)) return std::nullopt;
  return std::string(kSessionCookie) + "=" + std::string(token) + "; Path=/; HttpOnly; Secure; SameSite=Lax";
}

// Example: a key decoding to 16 bytes gives "session key must decode to 32 bytes, got 16".
Error session_key_length_error(std::size_t decoded_length) {
  return Error("session key must decode to " + std::to_string(kKeyBytes) + " bytes, got " +
               std::to_string(decoded_length));
}

}  // namespace vantorel::web
