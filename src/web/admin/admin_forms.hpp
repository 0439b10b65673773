// The forms of the admin pages' actions, each read by the decoders of
// web/http/form_decoding.hpp.
#pragma once

#include <cstdint>
#include <string>

#include "web/http/form_decoding.hpp"

namespace vantorel::web {

// The form of /admin/allowlist/add and /admin/allowlist/remove.
struct AllowlistForm {
  std::string entry;  // required

  bool operator==(const AllowlistForm&) const = default;
};

// The form of /admin/settings.
struct SettingForm {
  std::string key;    // required
  std::string value;  // absent: the empty text

  bool operator==(const SettingForm&) const = default;
};

// The form of /admin/users/disable.
struct DisableUserForm {
  std::int64_t user_id = 0;  // required; decimal digits after an optional "+" or "-"

  bool operator==(const DisableUserForm&) const = default;
};

}  // namespace vantorel::web
