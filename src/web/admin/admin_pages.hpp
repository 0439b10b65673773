// The admin pages: GET /admin (the allowlist, the local users with their live access tokens, the
// settings) and its four form actions, each a POST answered with a redirect back to /admin.
// Only a signed-in, active administrator passes their guard; everyone else gets the same 403
// page, never a redirect to the sign-in.
//
// The forms carry no CSRF token: the session cookie is SameSite=Lax, so a POST from another site
// does not carry it. On top of that an action whose request names an Origin other than the
// service's own is refused with the 403 page, and every HTML answer forbids framing
// (X-Frame-Options: DENY, added by the router).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/store.hpp"
#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"
#include "web/admin/admin_forms.hpp"
#include "web/http/http_handler.hpp"
#include "web/mod/app_state.hpp"
#include "web/templates/pages.hpp"

namespace vantorel::web {

inline constexpr std::string_view kAdminLogTarget = "vantorel::web::admin";
inline constexpr std::string_view kAdminForbidden = "Forbidden: administrator access is required.";

// Logs ERROR `context` (target kAdminLogTarget, field `error`: the error's outermost text) and
// answers the HTML 500 page "Internal Server Error".
Response admin_internal_error(std::string_view context, const sablewick::Error& error);

// The signed-in administrator of the request, or the finished answer to return instead: the 403
// page (no cookie, a token that does not open, a pending sign-in, an unknown user, not an
// administrator, a status other than exactly "active") or the 500 page ("loading admin user").
boost::asio::awaitable<sablewick::Expected<db::UserRow, Response>> require_admin(
    const AppState& state, const boost::beast::http::fields& headers);

// What names an administrator on the page and in `added_by`: the display name, else the
// e-mail, else the Hub id (a present empty text counts as present).
std::string admin_label(const db::UserRow& user);

// The admin page's model, built for one request.
struct AdminAllowlistItem {
  std::string entry;
  std::string added_by;  // empty when none was recorded
};

struct AdminUserView {
  std::string hub_user_id;
  std::string email;         // empty when absent
  std::string display_name;  // empty when absent
  std::string status;        // as stored
  std::int64_t id = 0;
  std::int64_t sessions = 0;  // live access tokens
  bool is_admin = false;
};

struct AdminPage {
  std::string admin_name;
  std::vector<AdminAllowlistItem> allowlist;
  std::vector<AdminUserView> users;
  std::vector<db::SettingRow> settings;
};

// Status 200, title "Admin".
PageResult render(const AdminPage& page);

// GET /admin.
boost::asio::awaitable<Response> admin_page(const AppState& state, const Request& request);

// The four actions, each given its decoded form (a body that does not decode is refused before
// they run). After the Origin check and the guard: the action's own check (a blank entry or key
// gives the 400 page), its store operation, then 302 to /admin; a store failure gives the 500
// page.
boost::asio::awaitable<Response> allowlist_add(const AppState& state, const Request& request,
                                               AllowlistForm form);
boost::asio::awaitable<Response> allowlist_remove(const AppState& state, const Request& request,
                                                  AllowlistForm form);
boost::asio::awaitable<Response> save_setting(const AppState& state, const Request& request,
                                              SettingForm form);
boost::asio::awaitable<Response> disable_user(const AppState& state, const Request& request,
                                              DisableUserForm form);

}  // namespace vantorel::web
