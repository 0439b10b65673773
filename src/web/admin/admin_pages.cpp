/*
 * Serves the admin area: a GET page and four POST actions, all gated by require_admin, with the
 * actions first passing an Origin check against the public base URL. The page handler loads the
 * allowlist, the local users with a live-token count for each, and the settings into an AdminPage.
 * render then turns that model into escaped HTML, one table at a time. Each action trims and
 * checks its form value, runs one store operation and ends in action_done, which redirects to
 * /admin or, on failure, logs and returns the 500 page. Refusals are finished Response values
 * carried in the error side of Expected.
 */
#include "web/admin/admin_pages.hpp"

#include <optional>
#include <utility>

#include "sablewick/log.hpp"
#include "sablewick/text.hpp"
#include "web/http/whatwg_url.hpp"
#include "web/oauth_as/browser_session.hpp"
#include "web/oauth_as/redirect_response.hpp"
#include "web/templates/page_response.hpp"

namespace vantorel::web {

namespace asio = boost::asio;
namespace log = sablewick::log;
using sablewick::Error;
using sablewick::Expected;
using sablewick::unexpected;

namespace {

constexpr std::string_view kAdminPath = "/admin";

Response message_page(std::uint16_t status, std::string_view message) {
  return page_response(render_message_page(status, message));
}

// Every refusal in this file uses this one 403 page, so a caller can't tell which check failed.
Response forbidden_page() {
  return message_page(403, kAdminForbidden);
}

// The origin a browser names for pages of the public base URL: scheme, "://", host and, when it
// is not the scheme's default, ":" and the port.
std::optional<std::string> public_origin(std::string_view public_base_url) {
  auto url = parse_whatwg_url(public_base_url);
  // An unparsable base URL, or one without a host, gives no origin, which makes
  // from_foreign_origin refuse any request that sends Origin.
  if (!url || !url->host()) return std::nullopt;
  std::string origin = url->scheme() + "://" + *url->host();
  // Only a non-default port is appended. With scheme https and port 8443 the origin ends in
  // ":8443", while port 443 comes back empty from the parser, so nothing is added. Any path in the
  // base URL is dropped.
  if (url->port()) origin += ":" + std::to_string(*url->port());
  return origin;
}

// A browser names the page a form was posted from in Origin. A request without one (an older
// browser, a script) passes; one naming another site is refused even when the cookie came along.
bool from_foreign_origin(const AppState& state, const http::fields& headers) {
  const auto origin = headers.find(http::field::origin);
  if (origin == headers.end()) return false;
  const auto own = public_origin(state.public_base_url);
  // The comparison is on exact text: a header that differs only in letter case or by a trailing
  // slash counts as foreign.
  return !own || origin->value() != *own;
}

// The Origin check and the guard that every action passes before it reads its form's values.
asio::awaitable<Expected<db::UserRow, Response>> admit_action(const AppState& state,
                                                              const http::fields& headers) {
  // The Origin check runs first, so a cross-site post is refused without decoding the cookie or
  // touching the database.
  if (from_foreign_origin(state, headers)) co_return unexpected(forbidden_page());
  auto admin = co_await require_admin(state, headers);
  co_return admin;
}

Response action_done(const Expected<void, Error>& done, std::string_view context) {
  // A store failure becomes the logged 500 page; success redirects back to the admin page, where
  // the change shows.
  if (!done) return admin_internal_error(context, done.error());
  return redirect_response(kAdminPath);
}

void append_cell(std::string& out, std::string_view text) {
  out += "<td>";
  append_html_escaped(out, text);
  out += "</td>";
}

void append_code_cell(std::string& out, std::string_view text) {
  out += "<td><code>";
  append_html_escaped(out, text);
  out += "</code></td>";
}

// columns must equal the table's header count (3, 7 and 2 below) for the placeholder row to span
// it.
void append_empty_row(std::string& out, int columns, std::string_view text) {
  out += "    <tr><td colspan=\"" + std::to_string(columns) + "\" class=\"muted\">";
  append_html_escaped(out, text);
  out += "</td></tr>\n";
}

// A one-button form posting one hidden value.
void append_row_form(std::string& out, std::string_view action, std::string_view name, std::string_view value,
                     std::string_view button_markup) {
  out += "<form class=\"inline\" method=\"post\" action=\"";
  out += action;
  out += "\"><input type=\"hidden\" name=\"";
  out += name;
  out += "\" value=\"";
  // Only value is escaped; action, name and button_markup go in as written. Every call here passes
  // literals for them, which lets "Disable &amp; revoke" keep its entity.
  append_html_escaped(out, value);
  out += "\"><button type=\"submit\">";
  out += button_markup;
  out += "</button></form>";
}

void append_allowlist(std::string& out, const std::vector<AdminAllowlistItem>& allowlist) {
  out +=
      "<h2>Allowlist</h2>\n"
      "<form class=\"inline\" method=\"post\" action=\"/admin/allowlist/add\">\n"
      "  <input type=\"text\" name=\"entry\" placeholder=\"hub login or email\" required>\n"
      "  <button type=\"submit\">Add</button>\n"
      "</form>\n"
      "<table>\n"
      "  <thead><tr><th>Login / email</th><th>Added by</th><th></th></tr></thead>\n"
      "  <tbody>\n";
  if (allowlist.empty()) append_empty_row(out, 3, "No allowlist entries.");
  for (const AdminAllowlistItem& item : allowlist) {
    out += "    <tr>";
    // The entry is written twice per row, once shown and once as the hidden remove value, which is
    // why render reserves twice its length.
    append_code_cell(out, item.entry);
    out += "<td class=\"muted\">";
    append_html_escaped(out, item.added_by);
    out += "</td><td class=\"row-actions\">";
    append_row_form(out, "/admin/allowlist/remove", "entry", item.entry, "Remove");
    out += "</td></tr>\n";
  }
  out += "  </tbody>\n</table>\n";
}

void append_users(std::string& out, const std::vector<AdminUserView>& users) {
  out +=
      "<h2>Users</h2>\n"
      "<table>\n"
      "  <thead><tr><th>Identity</th><th>Email</th><th>Name</th><th>Admin</th><th>Status</th>"
      "<th>Sessions</th><th></th></tr></thead>\n"
      "  <tbody>\n";
  if (users.empty()) append_empty_row(out, 7, "No users yet.");
  for (const AdminUserView& user : users) {
    out += "    <tr>";
    append_code_cell(out, user.hub_user_id);
    append_cell(out, user.email);
    append_cell(out, user.display_name);
    append_cell(out, user.is_admin ? "yes" : "no");
    append_cell(out, user.status);
    append_cell(out, std::to_string(user.sessions));
    out += "<td class=\"row-actions\">";
    // Only a status of exactly "active" offers the disable form; any other stored status shows
    // "disabled".
    if (user.status == "active") {
      // The id is sent as decimal text, which DisableUserForm decodes back into user_id.
      append_row_form(out, "/admin/users/disable", "user_id", std::to_string(user.id),
                      "Disable &amp; revoke");
    } else {
      out += "<span class=\"muted\">disabled</span>";
    }
    out += "</td></tr>\n";
  }
  out += "  </tbody>\n</table>\n";
}

void append_settings(std::string& out, const std::vector<db::SettingRow>& settings) {
  // The value input is not required, so the form may post an empty value, which save_setting
  // stores as is.
  out +=
      "<h2>Settings</h2>\n"
      "<form class=\"inline\" method=\"post\" action=\"/admin/settings\">\n"
      "  <input type=\"text\" name=\"key\" placeholder=\"key\" required>\n"
      "  <input type=\"text\" name=\"value\" placeholder=\"value\">\n"
      "  <button type=\"submit\">Set</button>\n"
      "</form>\n"
      "<table>\n"
      "  <thead><tr><th>Key</th><th>Value</th></tr></thead>\n"
      "  <tbody>\n";
  if (settings.empty()) append_empty_row(out, 2, "No settings.");
  for (const db::SettingRow& setting : settings) {
    out += "    <tr>";
    append_code_cell(out, setting.key);
    append_cell(out, setting.value);
    out += "</tr>\n";
  }
  out += "  </tbody>\n</table>\n";
}

}  // namespace

Response admin_internal_error(std::string_view context, const Error& error) {
  // The context and the error's text reach only the log; the page shows a fixed message.
  log::emit(log::Level::Error, kAdminLogTarget, context, {{"error", error.message()}});
  return message_page(500, "Internal Server Error");
}

asio::awaitable<Expected<db::UserRow, Response>> require_admin(const AppState& state,
                                                               const http::fields& headers) {
  // Why a request is refused is nobody's business but the server's, and not even that: nothing
  // is logged.
  const auto session = read_browser_session(session_cookie_value(headers), state.session_key);
  // A cookie that does not open, and a session that carries no user id, both get the 403 page.
  if (!session || !session->user_id) co_return unexpected(forbidden_page());
  auto user = co_await db::get_local_user(*state.pool, *session->user_id);
  // A store failure is answered with 500, not 403, so an outage is not shown as missing rights.
  if (!user) co_return unexpected(admin_internal_error("loading admin user", user.error()));
  // The lookup succeeded; the inner optional is empty for an unknown user, which gets the 403 page
  // like a non-admin or an account whose status is not exactly "active".
  if (!*user || !(*user)->is_admin || (*user)->status != "active") co_return unexpected(forbidden_page());
  co_return std::move(**user);
}

std::string admin_label(const db::UserRow& user) {
  // Checks presence, not content: a display name stored as empty text wins and yields an empty
  // label.
  if (user.display_name) return *user.display_name;
  if (user.email) return *user.email;
  return user.hub_user_id;
}

PageResult render(const AdminPage& page) {
  // An estimate of the HTML length, handed to render_page: 2048 for the frame plus an allowance
  // per row. One allowlist item with a 10-character entry and a 5-character adder adds 320 + 20 +
  // 5 = 345. It shapes only this hint, not the markup.
  std::size_t reserve = 2048 + page.admin_name.size();
  for (const auto& item : page.allowlist) reserve += 320 + 2 * item.entry.size() + item.added_by.size();
  for (const auto& user : page.users)
    reserve +=
        360 + user.hub_user_id.size() + user.email.size() + user.display_name.size() + user.status.size();
  for (const auto& setting : page.settings) reserve += 64 + setting.key.size() + setting.value.size();
  // The sections are written in a fixed order (allowlist, users, settings), each separated by a
  // newline.
  return render_page(200, "Admin", reserve, [&](std::string& out) {
    out += "<h1>vantorel admin</h1>\n<p class=\"muted\">Signed in as <span class=\"primary\">";
    append_html_escaped(out, page.admin_name);
    out += "</span></p>\n\n";
    append_allowlist(out, page.allowlist);
    out += '\n';
    append_users(out, page.users);
    out += '\n';
    append_settings(out, page.settings);
  });
}

asio::awaitable<Response> admin_page(const AppState& state, const Request& request) {
  // The GET page uses the guard alone, without the Origin check that admit_action adds for posts.
  auto admin = co_await require_admin(state, request.message());
  if (!admin) co_return std::move(admin).error();

  auto allowlist = co_await db::list_allowlist(*state.pool);
  if (!allowlist) co_return admin_internal_error("listing allowlist", allowlist.error());
  // One instant for every count, so that the page is consistent in what "live" means.
  const std::int64_t now = db::now_unix();
  auto users = co_await db::list_local_users(*state.pool);
  if (!users) co_return admin_internal_error("listing users", users.error());

  AdminPage page;
  page.admin_name = admin_label(*admin);
  page.allowlist.reserve(allowlist->size());
  // An entry with no recorded adder shows an empty Added by cell.
  for (db::AllowlistRow& row : *allowlist)
    page.allowlist.push_back({std::move(row.hub_login_or_email), std::move(row.added_by).value_or("")});
  page.users.reserve(users->size());
  for (db::UserRow& user : *users) {
    // One count query per user, awaited one after another; the first failure discards the partial
    // page and answers 500.
    auto sessions = co_await db::count_active_access_tokens(*state.pool, user.id, now);
    if (!sessions) co_return admin_internal_error("counting sessions", sessions.error());
    page.users.push_back({std::move(user.hub_user_id), std::move(user.email).value_or(""),
                          std::move(user.display_name).value_or(""), std::move(user.status), user.id,
                          *sessions, user.is_admin});
  }
  auto settings = co_await db::list_settings(*state.pool);
  if (!settings) co_return admin_internal_error("listing settings", settings.error());
  page.settings = std::move(*settings);
  co_return page_response(render(page));
}

asio::awaitable<Response> allowlist_add(const AppState& state, const Request& request, AllowlistForm form) {
  auto admin = co_await admit_action(state, request.message());
  if (!admin) co_return std::move(admin).error();
  // Leading and trailing spaces are trimmed before the emptiness check, so an entry of only spaces
  // gets the 400 page.
  std::string entry(sablewick::text::trim(form.entry));
  if (entry.empty()) co_return message_page(400, "Allowlist entry must not be empty");
  // Records who added the entry, using admin_label's fallback from display name to e-mail to Hub
  // id.
  std::optional<std::string> added_by = admin_label(*admin);
  auto added = co_await db::add_allowlist_entry(*state.pool, std::move(entry), std::move(added_by));
  co_return action_done(added, "adding allowlist entry");
}

asio::awaitable<Response> allowlist_remove(const AppState& state, const Request& request,
                                           AllowlistForm form) {
  auto admin = co_await admit_action(state, request.message());
  if (!admin) co_return std::move(admin).error();
  // A blank or unknown entry deletes nothing, which is no error.
  std::string entry(sablewick::text::trim(form.entry));
  auto removed = co_await db::remove_allowlist_entry(*state.pool, std::move(entry));
  co_return action_done(removed, "removing allowlist entry");
}

asio::awaitable<Response> save_setting(const AppState& state, const Request& request, SettingForm form) {
  auto admin = co_await admit_action(state, request.message());
  if (!admin) co_return std::move(admin).error();
  // Only the key is trimmed; a key of only spaces gets the 400 page.
  std::string key(sablewick::text::trim(form.key));
  if (key.empty()) co_return message_page(400, "Setting key must not be empty");
  // The value is stored as typed: its spaces may be what the setting means.
  auto saved = co_await db::set_setting(*state.pool, std::move(key), std::move(form.value));
  co_return action_done(saved, "saving setting");
}

asio::awaitable<Response> disable_user(const AppState& state, const Request& request, DisableUserForm form) {
  auto admin = co_await admit_action(state, request.message());
  if (!admin) co_return std::move(admin).error();
  // Neither the id's existence nor the administrator's own id is checked: an unknown id changes
  // nothing, and administrators may shut themselves out.
  auto disabled = co_await db::disable_user_and_revoke(*state.pool, form.user_id);
  co_return action_done(disabled, "disabling user");
}

}  // namespace vantorel::web
