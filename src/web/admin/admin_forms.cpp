#include "web/admin/admin_forms.hpp"

#include "web/http/form_decoding_impl.hpp"

namespace vantorel::web {

// The field tables stand in the records' namespace itself, not an unnamed one: the decoders find
// them by argument-dependent lookup.

static const auto& fields_of(std::type_identity<AllowlistForm>) {
  static const FormFields<AllowlistForm, 1> fields = {{{"entry", &AllowlistForm::entry, true}}};
  return fields;
}

static const auto& fields_of(std::type_identity<SettingForm>) {
  static const FormFields<SettingForm, 2> fields = {{
      {"key", &SettingForm::key, true},
      {"value", &SettingForm::value},
  }};
  return fields;
}

static const auto& fields_of(std::type_identity<DisableUserForm>) {
  static const FormFields<DisableUserForm, 1> fields = {{{"user_id", &DisableUserForm::user_id, true}}};
  return fields;
}

VTR_FORM_RECORD(AllowlistForm)
VTR_FORM_RECORD(SettingForm)
VTR_FORM_RECORD(DisableUserForm)

}  // namespace vantorel::web
