// The HTML pages the service shows a browser: the shared frame with its style sheet, the escaping
// of every inserted value, the message page, the Sign-in page and the consent page.
//
// A page is written whole into one buffer reserved up front. Writing that fails (the buffer
// cannot grow) gives an error instead of a page, never half a page: the HTTP layer then logs
// "template render failed" and answers a plain-text 500. A rendered page is sent with the
// content type kHtmlContentType and its own status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sablewick/error.hpp"
#include "sablewick/expected.hpp"

namespace vantorel::web {

inline constexpr std::string_view kHtmlContentType = "text/html; charset=utf-8";

struct RenderedPage {
  std::uint16_t status = 200;
  std::string body;
};
using PageResult = sablewick::Expected<RenderedPage, sablewick::Error>;

// Exactly five characters are replaced: & < > " and ' (as "&amp;", "&lt;", "&gt;", "&quot;" and
// "&#x27;"); everything else, non-ASCII text and control characters included, is kept.
void append_html_escaped(std::string& out, std::string_view text);
std::string html_escape(std::string_view text);

// The frame around a page's content: document head with `title` (escaped) followed by
// " - vantorel", the style sheet, then the lines that `content` appends (each ending in a line
// feed) between an empty line after <main> and one before </main>. `reserve` is the expected
// size of the content.
PageResult render_page(std::uint16_t status, std::string_view title, std::size_t reserve,
                       const std::function<void(std::string& out)>& content);

// The page of a status and one message: the admin pages' 400, 403 and 500 answers.
struct MessagePage {
  std::uint16_t status = 200;
  std::string message;
};

// The page of GET /login.
struct SignInPage {
  std::string start_url = "/login/start?return_to=/admin";
};

// The consent page /authorize shows a signed-in user. `params` are the members of the request that
// its form sends back, in order; `consent_token` follows them in the form, the proof that an
// answer comes from this page (see web/oauth_as/consent_token.hpp). The authorization endpoint
// builds it from the request (consent_page_model, web/oauth_as/authorize_endpoint.hpp).
struct ConsentPage {
  std::string client_name;
  std::string scope;
  std::vector<std::pair<std::string, std::string>> params;
  std::string consent_token;
};

PageResult render(const MessagePage& page);
PageResult render(const SignInPage& page);   // status 200
PageResult render(const ConsentPage& page);  // status 200

PageResult render_message_page(std::uint16_t status, std::string_view message);
PageResult render_sign_in_page();

}  // namespace vantorel::web
