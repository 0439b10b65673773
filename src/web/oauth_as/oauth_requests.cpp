/*
 * Gives each form-decoded record its table of field names and member pointers, which the decoders
 * use to fill the record from a query or form body. Each table is a function-local static, built
 * on first use and shared after that. The macros at the end hook each record into the decoding
 * templates included here.
 */
#include "web/oauth_as/oauth_requests.hpp"

#include "web/http/form_decoding_impl.hpp"

namespace vantorel::web {

// The field tables stand in the records' namespace itself, not an unnamed one: the decoders find
// them by argument-dependent lookup.

static const auto& fields_of(std::type_identity<AuthorizeQuery>) {
  using Q = AuthorizeQuery;
  // The 9 must equal the entries below; a new query member needs both an entry here and a larger
  // count.
  static const FormFields<Q, 9> fields = {{
      {"response_type", &Q::response_type},
      {"client_id", &Q::client_id},
      {"redirect_uri", &Q::redirect_uri},
      {"code_challenge", &Q::code_challenge},
      {"code_challenge_method", &Q::code_challenge_method},
      {"state", &Q::state},
      {"scope", &Q::scope},
      {"consent", &Q::consent},
      {"consent_token", &Q::consent_token},
  }};
  return fields;
}

static const auto& fields_of(std::type_identity<TokenRequest>) {
  using T = TokenRequest;
  // Six form fields; grant_type decides at /token which of the others matter.
  static const FormFields<T, 6> fields = {{
      {"grant_type", &T::grant_type},
      {"code", &T::code},
      {"redirect_uri", &T::redirect_uri},
      {"client_id", &T::client_id},
      {"code_verifier", &T::code_verifier},
      {"refresh_token", &T::refresh_token},
  }};
  return fields;
}

static const auto& fields_of(std::type_identity<HubCallbackQuery>) {
  using H = HubCallbackQuery;
  // Hub's callback parameters: the code and state on success, error on refusal.
  static const FormFields<H, 3> fields = {{
      {"code", &H::code},
      {"state", &H::state},
      {"error", &H::error},
  }};
  return fields;
}

// Each record named here has its fields_of table above in this namespace.
VTR_FORM_RECORD(AuthorizeQuery)
VTR_FORM_RECORD(TokenRequest)
VTR_FORM_RECORD(HubCallbackQuery)

}  // namespace vantorel::web
