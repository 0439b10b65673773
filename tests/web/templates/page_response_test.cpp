// HTML pages as HTTP answers: GET /login over loopback, a message page with its own status, and
// the plain-text 500 (with its ERROR event) of a page that could not be written.
#include "web/templates/page_response.hpp"

#include <gtest/gtest.h>

#include "support/captured_stderr.hpp"
#include "support/served_service.hpp"
#include "web/mod/service_routes.hpp"

namespace {

namespace http = boost::beast::http;
using namespace vtr::test;
using namespace vantorel::web;
using vantorel::web::Response;

// The sign-in page takes no input. The query string and session cookie are sent only to show the
// answer still equals what render_sign_in_page writes directly.
TEST(PageResponse, LoginAnswersTheSignInPage) {
  ServedRouter served(build_router(std::make_shared<AppState>()));
  RawClient c(served.port());
  c.send(http_get("/login?ignored=1", "Cookie: vtr_session=whatever\r\n"));
  auto a = c.read_response();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result_int(), 200);
  EXPECT_EQ((*a)[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(a->body(), render_sign_in_page()->body);
  EXPECT_NE(
      a->body().find("<a class=\"primary\" href=\"/login/start?return_to=/admin\">Sign in with YouTrack Hub "
                     "&rarr;</a>"),
      std::string::npos);
}

TEST(PageResponse, MessagePageKeepsItsStatus) {
  for (const auto& [status, message] :
       {std::pair<std::uint16_t, std::string>{403, "Forbidden: administrator access is required."},
        {400, "Allowlist entry must not be empty"},
        {500, "Internal Server Error"}}) {
    // page_response puts the status the page was rendered with onto the HTTP message. This holds
    // even for 500, when the page itself was written successfully.
    const Response r = page_response(render_message_page(status, message));
    EXPECT_EQ(r.message.result_int(), status);
    EXPECT_EQ(r.message[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_NE(r.message.body().find("<title>" + std::to_string(status) + " - vantorel</title>"),
              std::string::npos);
    // These messages are matched unescaped because none of them holds a character that html_escape
    // changes.
    EXPECT_NE(r.message.body().find("  <p>" + message + "</p>\n"), std::string::npos);
  }
}

TEST(PageResponse, RenderFailureIsAPlain500) {
  install_test_log();
  // The capture has to be alive while page_response runs, or its ERROR line is not recorded.
  CapturedStderr captured;
  // A failed render gets a fixed plain-text body, never the error's text. That text shows up only
  // in the ERROR log line checked below.
  const Response r =
      page_response(sablewick::unexpected(sablewick::Error("out of memory while writing the page")));
  const std::string log = captured.text();
  EXPECT_EQ(r.message.result_int(), 500);
  EXPECT_EQ(r.message[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(r.message.body(), "Internal Server Error");
  EXPECT_NE(
      log.find(
          " ERROR vantorel::web::templates: template render failed error=out of memory while writing the "
          "page\n"),
      std::string::npos)
      << log;
}

}  // namespace
