/*
 * Checks the HTML that the page templates write, byte for byte. Each expected body is built by
 * wrapping content in the shared frame (kHead, the title, kStyle, the content, kTail), so any
 * change to the frame's markup has to be made in these constants as well. content_of cuts that
 * frame off again where only the inner part matters. The tests cover html_escape, the message,
 * sign-in and consent pages, how consent_page_model picks its shown values and hidden fields from
 * an AuthorizeQuery, and render_page refusing a page it cannot write.
 */
#include "web/templates/pages.hpp"

#include <gtest/gtest.h>

#include "web/oauth_as/authorize_endpoint.hpp"

namespace {

using namespace vantorel::web;

// The head stops right before the title text, which page() puts in; kStyle starts with the rest of
// the title tag.
const std::string kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";

const std::string kStyle = R"( - vantorel</title>
<style>
  :root { color-scheme: light dark; }
  body { font-family: system-ui, -apple-system, Segoe UI, Roboto, sans-serif;
         line-height: 1.5; margin: 0; padding: 2rem; max-width: 60rem;
         margin-inline: auto; }
  h1 { font-size: 1.5rem; }
  h2 { font-size: 1.15rem; margin-top: 2rem; border-bottom: 1px solid #8884;
       padding-bottom: 0.25rem; }
  table { border-collapse: collapse; width: 100%; margin: 0.5rem 0; }
  th, td { text-align: left; padding: 0.4rem 0.6rem; border-bottom: 1px solid #8883; }
  th { font-weight: 600; }
  form.inline { display: inline; margin: 0; }
  input[type=text] { padding: 0.3rem 0.4rem; min-width: 12rem; }
  button { padding: 0.35rem 0.75rem; cursor: pointer; }
  .muted { color: #8889; }
  .row-actions form { margin: 0; }
  .card { border: 1px solid #8884; border-radius: 0.5rem; padding: 1.5rem;
          margin-top: 1rem; }
  .primary { font-weight: 600; }
  code { background: #8882; padding: 0.05rem 0.3rem; border-radius: 0.25rem; }
  .card { overflow-wrap: anywhere; }
  .card > :first-child { margin-top: 0; }
  .card > :last-child { margin-bottom: 0; }
  .row-actions { white-space: nowrap; }
  @media (max-width: 40rem) {
    body { padding: 1rem; }
    .card { padding: 1rem; }
    table { display: block; overflow-x: auto; }
    th, td { white-space: nowrap; }
  }
</style>
</head>
<body>
<main>

)";

const std::string kTail = "\n</main>\n</body>\n</html>";

// The title sits between kHead and kStyle, and the content between kStyle and kTail, as the
// templates lay out every page.
std::string page(const std::string& title, const std::string& content) {
  return kHead + title + kStyle + content + kTail;
}

// The content between the frame's head and tail.
std::string content_of(const std::string& body) {
  // The 8 skipped below is the length of "<main>\n\n", so the content starts after the blank line
  // kStyle ends with. rfind takes the last "\n</main>", the one kTail begins with. Both rely on
  // the body carrying this frame.
  const auto start = body.find("<main>\n\n");
  const auto end = body.rfind("\n</main>");
  return body.substr(start + 8, end - start - 8);
}

// The five are < > " & and the apostrophe, which becomes &#x27;.
TEST(HtmlEscape, ExactlyFiveCharacters) {
  EXPECT_EQ(html_escape("<b>\"Tom\" & 'Jerry'</b>"),
            "&lt;b&gt;&quot;Tom&quot; &amp; &#x27;Jerry&#x27;&lt;/b&gt;");
  // An entity already in the text is escaped again (&amp; becomes &amp;amp;). UTF-8 bytes, tab, a
  // control byte, slash, equals sign and backtick pass through unchanged.
  EXPECT_EQ(html_escape("&amp; caf\xC3\xA9 \t\x01/=`"), "&amp;amp; caf\xC3\xA9 \t\x01/=`");
  EXPECT_EQ(html_escape(""), "");
}

// The status number is both the page title and its heading, and the message goes in a paragraph
// inside the card.
TEST(Pages, MessagePage) {
  auto r = render_message_page(403, "Forbidden: administrator access is required.");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, page("403",
                          "<h1>403</h1>\n"
                          "<div class=\"card\">\n"
                          "  <p>Forbidden: administrator access is required.</p>\n"
                          "</div>\n"));

  // The message is escaped inside the page, while the title is just the number.
  auto escaped = render_message_page(500, "<b> & \"x\" 'y'");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->status, 500);
  EXPECT_EQ(
      content_of(escaped->body),
      "<h1>500</h1>\n<div class=\"card\">\n  <p>&lt;b&gt; &amp; &quot;x&quot; &#x27;y&#x27;</p>\n</div>\n");
  EXPECT_NE(escaped->body.find("<title>500 - vantorel</title>"), std::string::npos);
}

TEST(Pages, SignInPage) {
  auto r = render_sign_in_page();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body,
            page("Sign in",
                 "<h1>vantorel</h1>\n"
                 "<div class=\"card\">\n"
                 "  <p>Sign in with your YouTrack Hub account to continue.</p>\n"
                 "  <p><a class=\"primary\" href=\"/login/start?return_to=/admin\">Sign in with YouTrack Hub "
                 "&rarr;</a></p>\n"
                 "  <p class=\"muted\">Access is limited to allowlisted accounts.</p>\n"
                 "</div>\n"));
}

// Every query field is set, so the expected form shows which ones become hidden fields and in what
// order.
TEST(Pages, ConsentPage) {
  AuthorizeQuery q;
  q.response_type = "code";
  q.client_id = "cid";
  q.redirect_uri = "http://localhost:1234/cb";
  q.code_challenge = "ch";
  q.code_challenge_method = "S256";
  // state holds all five escaped characters, so its hidden value shows the escaping used inside
  // attributes.
  q.state = "a\"b<&>'";
  q.scope = "offline_access extra";
  q.consent = "denied";
  // Neither consent nor this token comes back as a hidden field. The form carries the token set on
  // the model below, escaped to tok&amp;en.
  q.consent_token = "not repeated";
  ConsentPage model = consent_page_model(std::string("Tool <One>"), q);
  model.consent_token = "tok&en";
  auto r = render(model);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body,
            page("Authorize",
                 "<h1>Authorize access</h1>\n"
                 "<div class=\"card\">\n"
                 "  <p><span class=\"primary\">Tool &lt;One&gt;</span> is requesting access to act on your "
                 "behalf via "
                 "vantorel.</p>\n"
                 "  <p class=\"muted\">Scope: <code>offline_access extra</code></p>\n"
                 "  <form method=\"get\" action=\"/authorize\">\n"
                 "    <input type=\"hidden\" name=\"response_type\" value=\"code\">\n"
                 "    <input type=\"hidden\" name=\"client_id\" value=\"cid\">\n"
                 "    <input type=\"hidden\" name=\"redirect_uri\" value=\"http://localhost:1234/cb\">\n"
                 "    <input type=\"hidden\" name=\"code_challenge\" value=\"ch\">\n"
                 "    <input type=\"hidden\" name=\"code_challenge_method\" value=\"S256\">\n"
                 "    <input type=\"hidden\" name=\"state\" value=\"a&quot;b&lt;&amp;&gt;&#x27;\">\n"
                 "    <input type=\"hidden\" name=\"scope\" value=\"offline_access extra\">\n"
                 "    <input type=\"hidden\" name=\"consent_token\" value=\"tok&amp;en\">\n"
                 "    \n"
                 "    <button type=\"submit\" name=\"consent\" value=\"granted\" "
                 "class=\"primary\">Authorize</button>\n"
                 "    <button type=\"submit\" name=\"consent\" value=\"denied\">Deny</button>\n"
                 "  </form>\n"
                 "</div>\n"));
}

TEST(Pages, ConsentPageFieldRules) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  // Only client_id and redirect_uri are set; the other fields are never assigned.
  AuthorizeQuery only_two;
  only_two.client_id = "c";
  only_two.redirect_uri = "http://localhost/cb";
  only_two.consent = "granted";
  only_two.consent_token = "t";

  // No name: "An application"; no scope: shown as "offline_access" with no hidden field.
  const ConsentPage defaults = consent_page_model(std::nullopt, only_two);
  EXPECT_EQ(defaults.client_name, "An application");
  EXPECT_EQ(defaults.scope, "offline_access");
  // Fields never set on the query are left out of params, and consent is not carried either.
  EXPECT_EQ(defaults.params, (Params{{"client_id", "c"}, {"redirect_uri", "http://localhost/cb"}}));

  // An empty name and an empty scope are shown empty, and the empty scope travels on.
  AuthorizeQuery empty_scope = only_two;
  empty_scope.scope = "";
  // Unlike the unset case, an explicit empty name and empty scope are kept as they are. The empty
  // scope becomes a hidden field with an empty value.
  const ConsentPage empties = consent_page_model(std::string(), empty_scope);
  EXPECT_EQ(empties.client_name, "");
  EXPECT_EQ(empties.scope, "");
  EXPECT_EQ(empties.params,
            (Params{{"client_id", "c"}, {"redirect_uri", "http://localhost/cb"}, {"scope", ""}}));

  auto r = render(defaults);
  ASSERT_TRUE(r);
  // consent_token renders as an empty value here even though the query carried "t".
  // consent_page_model does not take the token from the query, so a caller has to set it, as
  // ConsentPage does.
  EXPECT_EQ(
      content_of(r->body),
      "<h1>Authorize access</h1>\n"
      "<div class=\"card\">\n"
      "  <p><span class=\"primary\">An application</span> is requesting access to act on your behalf via "
      "vantorel.</p>\n"
      "  <p class=\"muted\">Scope: <code>offline_access</code></p>\n"
      "  <form method=\"get\" action=\"/authorize\">\n"
      "    <input type=\"hidden\" name=\"client_id\" value=\"c\">\n"
      "    <input type=\"hidden\" name=\"redirect_uri\" value=\"http://localhost/cb\">\n"
      "    <input type=\"hidden\" name=\"consent_token\" value=\"\">\n"
      "    \n"
      "    <button type=\"submit\" name=\"consent\" value=\"granted\" class=\"primary\">Authorize</button>\n"
      "    <button type=\"submit\" name=\"consent\" value=\"denied\">Deny</button>\n"
      "  </form>\n"
      "</div>\n");
}

TEST(Pages, FrameAroundOtherContent) {
  // render_page wraps whatever the writer appends in the same frame and escapes the title, so "A &
  // B" becomes "A &amp; B".
  auto r = render_page(200, "A & B", 16, [](std::string& out) { out += "<h1>x</h1>\n"; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, page("A &amp; B", "<h1>x</h1>\n"));
}

TEST(Pages, AFailedWriteIsAnErrorNotHalfAPage) {
  bool wrote = false;
  // With std::string's max_size as the size argument, render_page fails without ever calling the
  // writer. wrote stays false, so no partial page is produced.
  auto r = render_page(200, "T", std::string().max_size(), [&](std::string&) { wrote = true; });
  ASSERT_FALSE(r);
  EXPECT_FALSE(wrote);
  EXPECT_NE(r.error().message().find("page too large to write"), std::string::npos) << r.error().message();
}

}  // namespace
