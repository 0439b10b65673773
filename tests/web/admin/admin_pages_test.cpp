// The admin pages over loopback HTTP with a real SQLite file: the guard, the page with its three
// tables, the four actions with their refusals in order, disabling with the revocation of the
// user's tokens, the Origin check and the store failures.
#include "web/admin/admin_pages.hpp"

#include <gtest/gtest.h>

#include "support/captured_stderr.hpp"
#include "support/served_service.hpp"

namespace {

namespace http = boost::beast::http;
using namespace vantorel;
using namespace vantorel::web;
using namespace vtr::test;

constexpr const char* kForm = "application/x-www-form-urlencoded";

// Renders the message page the server is expected to send, so tests compare whole bodies without
// copying its HTML.
std::string page(unsigned status, std::string_view message) {
  return render_message_page(static_cast<std::uint16_t>(status), message).value().body;
}

// Every message page is HTML, refuses framing, and has exactly the rendered body for that status
// and message.
void expect_page(const HttpAnswer& a, unsigned status, std::string_view message) {
  EXPECT_EQ(a.result_int(), status);
  EXPECT_EQ(a[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(a[http::field::x_frame_options], "DENY");
  EXPECT_EQ(a.body(), page(status, message));
}

// A successful action is a bare 302 to /admin that sets no cookie. The body is streamed so a wrong
// answer shows what came back.
void expect_back_to_admin(const HttpAnswer& a) {
  EXPECT_EQ(a.result_int(), 302) << a.body();
  EXPECT_EQ(a[http::field::location], "/admin");
  EXPECT_EQ(a.count(http::field::set_cookie), 0u);
  EXPECT_EQ(a.body(), "");
}

// Each test gets its own served service and a signed-in administrator whose display name contains
// angle brackets, so escaping shows on the page.
class AdminPages : public ::testing::Test {
 protected:
  // The test log is installed before any request so that CapturedStderr later sees the service's
  // log lines.
  void SetUp() override {
    install_test_log();
    admin_id_ = add_user("hub-root", "root@example.com", "Root <Admin>", true);
    admin_ = svc_.signed_in_cookie(admin_id_);
  }

  // Inserts or updates a user and returns its id; `.value()` makes a refused store call fail the
  // test at once.
  std::int64_t add_user(const std::string& hub_id, std::optional<std::string> email,
                        std::optional<std::string> name, bool is_admin) {
    return svc_.run(db::upsert_local_user(svc_.pool(), hub_id, std::move(email), std::move(name), is_admin))
        .value()
        .id;
  }

  HttpAnswer post(const std::string& target, const std::string& body, const std::string& headers) {
    return svc_.send(http_post_form(target, body, headers));
  }

  // Rows come back in the store's listing order, which the tests index by position.
  std::vector<db::AllowlistRow> allowlist() { return svc_.run(db::list_allowlist(svc_.pool())).value(); }
  std::vector<db::SettingRow> settings() { return svc_.run(db::list_settings(svc_.pool())).value(); }

  ServedService svc_;
  std::int64_t admin_id_ = 0;
  // A complete request header line, with its CRLF, ready to be appended to other headers.
  std::string admin_;  // the administrator's cookie line
};

// Every refusal of the guard is the same 403 page, with no redirect and nothing logged.
TEST_F(AdminPages, GuardRefusesAllButAnActiveAdministrator) {
  // Besides the plain and disabled users, two administrators get statuses 'Active' and ' active',
  // which must not count as active.
  const std::int64_t plain = add_user("hub-plain", std::nullopt, std::nullopt, false);
  const std::int64_t disabled_admin = add_user("hub-gone", std::nullopt, std::nullopt, true);
  ASSERT_TRUE(svc_.run(db::disable_user_and_revoke(svc_.pool(), disabled_admin)));
  const std::int64_t shouting = add_user("hub-shout", std::nullopt, std::nullopt, true);
  const std::int64_t padded = add_user("hub-padded", std::nullopt, std::nullopt, true);
  svc_.exec_sql("UPDATE users SET status = 'Active' WHERE id = " + std::to_string(shouting));
  svc_.exec_sql("UPDATE users SET status = ' active' WHERE id = " + std::to_string(padded));
  // Flips the last character before the closing CRLF, choosing between A and B so that the value
  // always changes.
  std::string tampered = admin_;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';

  // In order: no cookie, an empty session, a broken signature, a sign-in still in progress, an
  // unknown user id, a non-admin, a disabled admin, and the two odd statuses.
  const std::string refused[] = {
      "",
      "Cookie: vtr_session=\r\n",
      tampered,
      svc_.cookie_header({"state", "verifier", "/admin", std::nullopt}),  // a sign-in in progress
      svc_.signed_in_cookie(999),
      svc_.signed_in_cookie(plain),
      svc_.signed_in_cookie(disabled_admin),
      svc_.signed_in_cookie(shouting),
      svc_.signed_in_cookie(padded),
  };
  // None of these refusals may write to the log.
  CapturedStderr captured;
  for (const std::string& cookie : refused) {
    SCOPED_TRACE(cookie);
    expect_page(svc_.send(http_get("/admin", cookie)), 403, kAdminForbidden);
  }
  EXPECT_EQ(captured.text(), "");

  // The accepted page also refuses framing.
  const HttpAnswer ok = svc_.send(http_get("/admin", admin_));
  EXPECT_EQ(ok.result_int(), 200);
  EXPECT_EQ(ok[http::field::x_frame_options], "DENY");
}

// The whole page: its three tables in the stores' orders, every value escaped, the counts of
// live access tokens only, the disable form only for active users.
TEST_F(AdminPages, PageShowsTheThreeTables) {
  // Eve's identity, email and name carry every character the page must escape.
  const std::int64_t bob = add_user("hub-bob", std::nullopt, std::nullopt, false);
  const std::int64_t eve = add_user("hub-<eve>", "eve\"@x'", "Eve & co", false);
  // Eve is disabled, so her row shows "disabled" in place of the disable form.
  ASSERT_TRUE(svc_.run(db::disable_user_and_revoke(svc_.pool(), eve)));
  // The administrator gets the earlier creation time; the page rows still come out eve, bob, root.
  svc_.exec_sql("UPDATE users SET created_at = 100 WHERE id = " + std::to_string(admin_id_) +
                "; UPDATE users SET created_at = 200 WHERE id <> " + std::to_string(admin_id_));

  // The second entry has no adder, so its "Added by" cell is empty.
  ASSERT_TRUE(svc_.run(db::add_allowlist_entry(svc_.pool(), "root", "VTR_ADMIN_HUB_LOGIN")));
  ASSERT_TRUE(svc_.run(db::add_allowlist_entry(svc_.pool(), "a<b>&\"c'", std::nullopt)));
  svc_.exec_sql("UPDATE allowlist SET created_at = 100 WHERE hub_login_or_email = 'root'");
  svc_.exec_sql("UPDATE allowlist SET created_at = 200 WHERE hub_login_or_email <> 'root'");

  const auto now = db::now_unix();
  // Every token below is issued under client c1, created first.
  ASSERT_TRUE(
      svc_.run(db::insert_oauth_client(svc_.pool(), "c1", std::nullopt, "[]", std::nullopt, std::nullopt)));
  // Only live-1 and live-2 are unexpired and unrevoked, so the administrator's Sessions cell shows
  // 2.
  ASSERT_TRUE(
      svc_.run(db::insert_access_token(svc_.pool(), "live-1", "c1", admin_id_, std::nullopt, now + 3600)));
  ASSERT_TRUE(svc_.run(db::insert_access_token(svc_.pool(), "live-2", "c1", admin_id_, "x", now + 60)));
  ASSERT_TRUE(
      svc_.run(db::insert_access_token(svc_.pool(), "expired", "c1", admin_id_, std::nullopt, now - 1)));
  ASSERT_TRUE(
      svc_.run(db::insert_access_token(svc_.pool(), "revoked", "c1", admin_id_, std::nullopt, now + 60)));
  svc_.exec_sql("UPDATE access_tokens SET revoked = 1 WHERE token_hash = 'revoked'");
  // Bob's refresh token doesn't count as a session, so his cell shows 0.
  ASSERT_TRUE(
      svc_.run(db::insert_refresh_token(svc_.pool(), "refresh", "c1", bob, now + 3600, std::nullopt)));

  // Settings are inserted b before a, but the page lists them by key; the empty value gives an
  // empty cell.
  ASSERT_TRUE(svc_.run(db::set_setting(svc_.pool(), "b", "2 < 3")));
  ASSERT_TRUE(svc_.run(db::set_setting(svc_.pool(), "a", "")));

  const HttpAnswer a = svc_.send(http_get("/admin", admin_));
  ASSERT_EQ(a.result_int(), 200);
  EXPECT_EQ(a[http::field::content_type], "text/html; charset=utf-8");
  const std::string bob_id = std::to_string(bob);
  // The expected page goes through the same render_page wrapper, so only the admin content is
  // spelled out here.
  const std::string expected =
      render_page(
          200, "Admin", 0,
          [&](std::string& out) {
            out +=
                "<h1>vantorel admin</h1>\n"
                "<p class=\"muted\">Signed in as <span class=\"primary\">Root &lt;Admin&gt;</span></p>\n"
                "\n"
                "<h2>Allowlist</h2>\n"
                "<form class=\"inline\" method=\"post\" action=\"/admin/allowlist/add\">\n"
                "  <input type=\"text\" name=\"entry\" placeholder=\"hub login or email\" required>\n"
                "  <button type=\"submit\">Add</button>\n"
                "</form>\n"
                "<table>\n"
                "  <thead><tr><th>Login / email</th><th>Added by</th><th></th></tr></thead>\n"
                "  <tbody>\n"
                "    <tr><td><code>a&lt;b&gt;&amp;&quot;c&#x27;</code></td><td class=\"muted\"></td>"
                "<td class=\"row-actions\"><form class=\"inline\" method=\"post\" "
                "action=\"/admin/allowlist/remove\">"
                "<input type=\"hidden\" name=\"entry\" value=\"a&lt;b&gt;&amp;&quot;c&#x27;\">"
                "<button type=\"submit\">Remove</button></form></td></tr>\n"
                "    <tr><td><code>root</code></td><td class=\"muted\">VTR_ADMIN_HUB_LOGIN</td>"
                "<td class=\"row-actions\"><form class=\"inline\" method=\"post\" "
                "action=\"/admin/allowlist/remove\">"
                "<input type=\"hidden\" name=\"entry\" value=\"root\"><button "
                "type=\"submit\">Remove</button></form>"
                "</td></tr>\n"
                "  </tbody>\n"
                "</table>\n"
                "\n"
                "<h2>Users</h2>\n"
                "<table>\n"
                "  <thead><tr><th>Identity</th><th>Email</th><th>Name</th><th>Admin</th><th>Status</th>"
                "<th>Sessions</th><th></th></tr></thead>\n"
                "  <tbody>\n"
                "    <tr><td><code>hub-&lt;eve&gt;</code></td><td>eve&quot;@x&#x27;</td><td>Eve &amp; co</td>"
                "<td>no</td><td>disabled</td><td>0</td><td class=\"row-actions\"><span "
                "class=\"muted\">disabled</span>"
                "</td></tr>\n"
                "    <tr><td><code>hub-bob</code></td><td></td><td></td><td>no</td><td>active</td><td>0</td>"
                "<td class=\"row-actions\"><form class=\"inline\" method=\"post\" "
                "action=\"/admin/users/disable\">"
                "<input type=\"hidden\" name=\"user_id\" value=\"" +
                bob_id +
                "\"><button type=\"submit\">Disable &amp; revoke</button></form></td></tr>\n"
                "    <tr><td><code>hub-root</code></td><td>root@example.com</td><td>Root "
                "&lt;Admin&gt;</td><td>yes</td>"
                "<td>active</td><td>2</td><td class=\"row-actions\"><form class=\"inline\" method=\"post\" "
                "action=\"/admin/users/disable\"><input type=\"hidden\" name=\"user_id\" value=\"" +
                std::to_string(admin_id_) +
                "\"><button type=\"submit\">Disable &amp; revoke</button></form></td></tr>\n"
                "  </tbody>\n"
                "</table>\n"
                "\n"
                "<h2>Settings</h2>\n"
                "<form class=\"inline\" method=\"post\" action=\"/admin/settings\">\n"
                "  <input type=\"text\" name=\"key\" placeholder=\"key\" required>\n"
                "  <input type=\"text\" name=\"value\" placeholder=\"value\">\n"
                "  <button type=\"submit\">Set</button>\n"
                "</form>\n"
                "<table>\n"
                "  <thead><tr><th>Key</th><th>Value</th></tr></thead>\n"
                "  <tbody>\n"
                "    <tr><td><code>a</code></td><td></td></tr>\n"
                "    <tr><td><code>b</code></td><td>2 &lt; 3</td></tr>\n"
                "  </tbody>\n"
                "</table>\n";
          })
          .value()
          .body;
  EXPECT_EQ(a.body(), expected);
}

// Empty lists give their one explanatory row (no users cannot happen with an administrator
// signed in, so the model is rendered directly).
TEST(AdminPage, EmptyTablesSayso) {
  // Name first, then the allowlist, users and settings, all empty.
  const std::string body = render(AdminPage{"Root", {}, {}, {}}).value().body;
  // Each empty row spans its table's columns: 3 for the allowlist, 7 for users and 2 for settings.
  EXPECT_NE(body.find("<tr><td colspan=\"3\" class=\"muted\">No allowlist entries.</td></tr>"),
            std::string::npos);
  EXPECT_NE(body.find("<tr><td colspan=\"7\" class=\"muted\">No users yet.</td></tr>"), std::string::npos);
  EXPECT_NE(body.find("<tr><td colspan=\"2\" class=\"muted\">No settings.</td></tr>"), std::string::npos);
  EXPECT_NE(body.find("<title>Admin - vantorel</title>"), std::string::npos);
}

// The body is decoded before anything else, the guard included; then the Origin check and the
// guard; then the action's own check.
TEST_F(AdminPages, ActionRefusalsInOrder) {
  const std::string unsupported = "Form requests must have `Content-Type: application/x-www-form-urlencoded`";
  struct Case {
    std::string name;
    std::string request;
    // 415 and 422 answers are plain text; 403 and 400 answers are HTML message pages.
    unsigned status;
    std::string body;  // plain text; empty: the message page of `page_message`
    std::string_view page_message;
  };
  // The administrator's cookie followed by an Origin from another site.
  const std::string foreign = admin_ + "Origin: https://evil.example\r\n";
  // The first rows fail on content type or form decoding even when signed out, so the 415 and 422
  // answers come before the guard. Ids that are not numbers, empty ids, and 9223372036854775808
  // (one past the int64 maximum) all fail decoding. Then come the origin checks, where a different
  // port counts as foreign, and last the blank entry, which is a plus, a tab and an ideographic
  // space.
  const Case cases[] = {
      {"no content type, signed out", http_post_form("/admin/allowlist/add", "entry=x", "", std::nullopt),
       415, unsupported, ""},
      {"text/plain", http_post_form("/admin/settings", "key=x", admin_, "text/plain"), 415, unsupported, ""},
      {"missing entry, signed out", http_post_form("/admin/allowlist/remove", "other=x"), 422,
       "Failed to deserialize form body: missing field `entry`", ""},
      {"repeated entry", http_post_form("/admin/allowlist/add", "entry=a&entry=b", admin_), 422,
       "Failed to deserialize form body: duplicate field `entry`", ""},
      {"missing key", http_post_form("/admin/settings", "value=v", admin_), 422,
       "Failed to deserialize form body: missing field `key`", ""},
      {"letters in the id", http_post_form("/admin/users/disable", "user_id=12a", admin_), 422, "", ""},
      {"empty id", http_post_form("/admin/users/disable", "user_id=", admin_), 422, "", ""},
      {"id out of range", http_post_form("/admin/users/disable", "user_id=9223372036854775808", admin_), 422,
       "", ""},
      {"signed out", http_post_form("/admin/allowlist/add", "entry=x"), 403, "", kAdminForbidden},
      {"foreign origin", http_post_form("/admin/allowlist/add", "entry=x", foreign), 403, "",
       kAdminForbidden},
      {"opaque origin", http_post_form("/admin/settings", "key=x", admin_ + "Origin: null\r\n"), 403, "",
       kAdminForbidden},
      {"foreign port",
       http_post_form("/admin/users/disable", "user_id=1",
                      admin_ + "Origin: https://mcp.example.com:8443\r\n"),
       403, "", kAdminForbidden},
      {"blank entry", http_post_form("/admin/allowlist/add", "entry=+%09%E3%80%80", admin_), 400, "",
       "Allowlist entry must not be empty"},
      {"blank key", http_post_form("/admin/settings", "key=%20&value=v", admin_), 400, "",
       "Setting key must not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer a = svc_.send(c.request);
    EXPECT_EQ(a.result_int(), c.status);
    if (!c.page_message.empty()) {
      expect_page(a, c.status, c.page_message);
    } else {
      EXPECT_EQ(a[http::field::content_type], "text/plain; charset=utf-8");
      if (c.body.empty()) {
        // Rows without a fixed text are checked only by the decoder's prefix.
        EXPECT_TRUE(a.body().starts_with("Failed to deserialize form body: ")) << a.body();
      } else {
        EXPECT_EQ(a.body(), c.body);
      }
    }
  }
  // No refused request may leave a change behind; user 1 is the administrator added in SetUp.
  EXPECT_TRUE(allowlist().empty());
  EXPECT_TRUE(settings().empty());
  EXPECT_EQ(svc_.run(db::get_local_user(svc_.pool(), 1)).value()->status, "active");
}

TEST_F(AdminPages, AllowlistAddAndRemove) {
  // The administrator's own origin passes, as does a request that names none.
  const std::string own = admin_ + "Origin: https://mcp.example.com\r\n";
  // The entry is trimmed, so "  bob\t" is stored as "bob".
  expect_back_to_admin(post("/admin/allowlist/add", "entry=%20%20bob%09", own));
  // The entry's HTML characters are stored raw; only the page escapes them.
  expect_back_to_admin(post("/admin/allowlist/add", "entry=a%3Cb%3E%26%22c%27", admin_));
  auto rows = allowlist();
  ASSERT_EQ(rows.size(), 2u);
  // The adder is stored as the administrator's display name, not the hub id.
  EXPECT_EQ(rows[0].hub_login_or_email == "bob" ? rows[0].added_by : rows[1].added_by, "Root <Admin>");

  // Adding it again changes only who added it.
  svc_.exec_sql("UPDATE allowlist SET created_at = 5, added_by = 'someone' WHERE hub_login_or_email = 'bob'");
  // The adder is replaced, but created_at keeps the 5 set above.
  expect_back_to_admin(post("/admin/allowlist/add", "entry=bob", admin_));
  rows = allowlist();
  ASSERT_EQ(rows.size(), 2u);
  // Entries are listed in text order, so "a<b>&\"c'" comes before "bob".
  EXPECT_EQ(rows[1].hub_login_or_email, "bob");
  EXPECT_EQ(rows[1].created_at, 5);
  EXPECT_EQ(rows[1].added_by, "Root <Admin>");

  // The remove form posts back the escaped entry unchanged; blank or unknown entries delete
  // nothing and still go back.
  expect_back_to_admin(post("/admin/allowlist/remove", "entry=+", admin_));
  // An unknown entry leaves both entries in place.
  expect_back_to_admin(post("/admin/allowlist/remove", "entry=carol", admin_));
  EXPECT_EQ(allowlist().size(), 2u);
  expect_back_to_admin(post("/admin/allowlist/remove", "entry=a%3Cb%3E%26%22c%27", admin_));
  // "+bob+" decodes to " bob ", which is trimmed to match "bob".
  expect_back_to_admin(post("/admin/allowlist/remove", "entry=+bob+", admin_));
  EXPECT_TRUE(allowlist().empty());
}

TEST_F(AdminPages, SaveSetting) {
  // The key is trimmed to "theme" while the value keeps its spaces, "  dark  ".
  expect_back_to_admin(post("/admin/settings", "key=+theme+&value=++dark++", admin_));
  // A missing value is stored as the empty string.
  expect_back_to_admin(post("/admin/settings", "key=empty", admin_));
  auto rows = settings();
  ASSERT_EQ(rows.size(), 2u);
  // Settings are listed by key, so "empty" comes before "theme".
  EXPECT_EQ(rows[0].key, "empty");
  EXPECT_EQ(rows[0].value, "");
  EXPECT_EQ(rows[1].key, "theme");
  EXPECT_EQ(rows[1].value, "  dark  ");
  // Saving an existing key overwrites its value and adds no row.
  expect_back_to_admin(post("/admin/settings", "key=theme&value=light", admin_));
  EXPECT_EQ(settings()[1].value, "light");
}

// Disabling revokes every token the user holds, in one go; an unknown id changes nothing, and
// administrators may shut themselves out.
TEST_F(AdminPages, DisableUserRevokesItsTokens) {
  const std::int64_t bob = add_user("hub-bob", std::nullopt, std::nullopt, false);
  const std::int64_t carol = add_user("hub-carol", std::nullopt, std::nullopt, false);
  const auto now = db::now_unix();
  // Each user gets one live access token and one live refresh token, so it can be seen that only
  // the target's tokens go.
  ASSERT_TRUE(
      svc_.run(db::insert_oauth_client(svc_.pool(), "c1", std::nullopt, "[]", std::nullopt, std::nullopt)));
  for (const auto& [hash, user] : {std::pair{"bob-a", bob}, std::pair{"carol-a", carol}})
    ASSERT_TRUE(svc_.run(db::insert_access_token(svc_.pool(), hash, "c1", user, std::nullopt, now + 3600)));
  for (const auto& [hash, user] : {std::pair{"bob-r", bob}, std::pair{"carol-r", carol}})
    ASSERT_TRUE(svc_.run(db::insert_refresh_token(svc_.pool(), hash, "c1", user, now + 3600, std::nullopt)));

  // "%2B" decodes to '+', and "+<id>" is still read as the id.
  expect_back_to_admin(post("/admin/users/disable", "user_id=%2B" + std::to_string(bob), admin_));
  EXPECT_EQ(svc_.run(db::get_local_user(svc_.pool(), bob)).value()->status, "disabled");
  EXPECT_FALSE(svc_.run(db::get_valid_access_token(svc_.pool(), "bob-a", now)).value());
  EXPECT_FALSE(svc_.run(db::get_valid_refresh_token(svc_.pool(), "bob-r", now)).value());
  EXPECT_TRUE(svc_.run(db::get_valid_access_token(svc_.pool(), "carol-a", now)).value());
  EXPECT_TRUE(svc_.run(db::get_valid_refresh_token(svc_.pool(), "carol-r", now)).value());
  EXPECT_EQ(svc_.run(db::get_local_user(svc_.pool(), carol)).value()->status, "active");

  // An unknown id is answered like a success and changes none of the three users.
  expect_back_to_admin(post("/admin/users/disable", "user_id=-7", admin_));
  EXPECT_EQ(svc_.run(db::list_local_users(svc_.pool())).value().size(), 3u);

  // Disabling oneself is allowed, and the next visit is refused by the guard.
  expect_back_to_admin(post("/admin/users/disable", "user_id=" + std::to_string(admin_id_), admin_));
  expect_page(svc_.send(http_get("/admin", admin_)), 403, kAdminForbidden);
}

// A store failure is logged under the admin target and answered with the 500 page; the user
// learns nothing of it.
TEST_F(AdminPages, StoreFailuresAnswerThe500Page) {
  // `drop` breaks one store call, and `log` is the context and error text that must be logged for
  // it.
  struct Case {
    std::string name;
    std::string drop;
    std::string request;
    std::string log;
  };
  // Each case breaks the table that its page or action reads or writes first; the disable case
  // breaks the refresh-token revocation after the status change.
  const Case cases[] = {
      {"page: allowlist", "DROP TABLE allowlist", http_get("/admin", admin_),
       "listing allowlist error=listing allowlist"},
      {"page: sessions", "DROP TABLE access_tokens", http_get("/admin", admin_),
       "counting sessions error=counting active access tokens"},
      {"page: settings", "DROP TABLE settings", http_get("/admin", admin_),
       "listing settings error=listing settings"},
      {"add", "DROP TABLE allowlist", http_post_form("/admin/allowlist/add", "entry=x", admin_),
       "adding allowlist entry error=adding allowlist entry"},
      {"remove", "DROP TABLE allowlist", http_post_form("/admin/allowlist/remove", "entry=x", admin_),
       "removing allowlist entry error=removing allowlist entry"},
      {"setting", "DROP TABLE settings", http_post_form("/admin/settings", "key=x", admin_),
       "saving setting error=setting setting"},
      {"disable", "DROP TABLE refresh_tokens", http_post_form("/admin/users/disable", "user_id=1", admin_),
       "disabling user error=revoking user refresh tokens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is dropped before capturing starts, so the capture holds only the request's own
    // log lines.
    svc_.exec_sql(c.drop);
    CapturedStderr captured;
    const HttpAnswer a = svc_.send(c.request);
    const std::string log = captured.text();
    expect_page(a, 500, "Internal Server Error");
    // The log line names the admin target and gives the context, then "error=" and the store's
    // message.
    EXPECT_NE(log.find(" ERROR vantorel::web::admin: " + c.log + "\n"), std::string::npos) << log;
    // The dropped tables are recreated empty with IF NOT EXISTS, so every later case starts with a
    // working store.
    svc_.exec_sql(
        "CREATE TABLE IF NOT EXISTS allowlist (hub_login_or_email TEXT NOT NULL PRIMARY KEY, added_by TEXT, "
        "created_at INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS settings (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS access_tokens (token_hash TEXT NOT NULL PRIMARY KEY, client_id TEXT NOT "
        "NULL, "
        "user_id INTEGER NOT NULL, scope TEXT, expires_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT "
        "0);"
        "CREATE TABLE IF NOT EXISTS refresh_tokens (token_hash TEXT NOT NULL PRIMARY KEY, client_id TEXT NOT "
        "NULL, "
        "user_id INTEGER NOT NULL, expires_at INTEGER NOT NULL, rotated_from TEXT, revoked INTEGER NOT NULL "
        "DEFAULT 0);");
  }
  // The failed disable was rolled back whole.
  EXPECT_EQ(svc_.run(db::get_local_user(svc_.pool(), admin_id_)).value()->status, "active");

  // The guard's own read.
  svc_.exec_sql(
      "DROP TABLE hub_tokens; DROP TABLE authorization_codes; DROP TABLE access_tokens; "
      "DROP TABLE refresh_tokens; DROP TABLE users");
  // With the users table gone, the guard's own user read fails before any page content is read.
  CapturedStderr captured;
  expect_page(svc_.send(http_get("/admin", admin_)), 500, "Internal Server Error");
  const std::string log = captured.text();
  EXPECT_NE(log.find(" ERROR vantorel::web::admin: loading admin user error=fetching user by id\n"),
            std::string::npos)
      << log;
}

}  // namespace
