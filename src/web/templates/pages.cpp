/*
 * Writes whole HTML documents into one string. render_page puts the fixed head and style, the
 * escaped title and the caller's content between fixed texts. It turns a length or allocation
 * failure into an error result rather than an exception. Each render overload reserves an estimate
 * of its page's size and escapes every variable text through append_html_escaped;
 * render_message_page and render_sign_in_page build the page values for the common cases.
 */
#include "web/templates/pages.hpp"

#include <new>
#include <stdexcept>

namespace vantorel::web {

namespace {

using sablewick::Error;
using sablewick::unexpected;

// The title is written between this and kAfterTitle, so every page title ends in " - vantorel".
constexpr std::string_view kBeforeTitle =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>";

constexpr std::string_view kAfterTitle =
    " - vantorel</title>\n"
    "<style>\n"
    "  :root { color-scheme: light dark; }\n"
    "  body { font-family: system-ui, -apple-system, Segoe UI, Roboto, sans-serif;\n"
    "         line-height: 1.5; margin: 0; padding: 2rem; max-width: 60rem;\n"
    "         margin-inline: auto; }\n"
    "  h1 { font-size: 1.5rem; }\n"
    "  h2 { font-size: 1.15rem; margin-top: 2rem; border-bottom: 1px solid #8884;\n"
    "       padding-bottom: 0.25rem; }\n"
    "  table { border-collapse: collapse; width: 100%; margin: 0.5rem 0; }\n"
    "  th, td { text-align: left; padding: 0.4rem 0.6rem; border-bottom: 1px solid #8883; }\n"
    "  th { font-weight: 600; }\n"
    "  form.inline { display: inline; margin: 0; }\n"
    "  input[type=text] { padding: 0.3rem 0.4rem; min-width: 12rem; }\n"
    "  button { padding: 0.35rem 0.75rem; cursor: pointer; }\n"
    "  .muted { color: #8889; }\n"
    "  .row-actions form { margin: 0; }\n"
    "  .card { border: 1px solid #8884; border-radius: 0.5rem; padding: 1.5rem;\n"
    "          margin-top: 1rem; }\n"
    "  .primary { font-weight: 600; }\n"
    "  code { background: #8882; padding: 0.05rem 0.3rem; border-radius: 0.25rem; }\n"
    // The rules above are the page look; the ones below keep it whole on a phone and with long
    // values. A client names itself at registration, so its name or scope may be one unbroken
    // word wider than the card; a row's button must not break between its words; and on a
    // narrow screen a table scrolls sideways by itself, one line to a row, instead of pushing
    // the whole page wider than the screen.
    "  .card { overflow-wrap: anywhere; }\n"
    "  .card > :first-child { margin-top: 0; }\n"
    "  .card > :last-child { margin-bottom: 0; }\n"
    "  .row-actions { white-space: nowrap; }\n"
    "  @media (max-width: 40rem) {\n"
    "    body { padding: 1rem; }\n"
    "    .card { padding: 1rem; }\n"
    "    table { display: block; overflow-x: auto; }\n"
    "    th, td { white-space: nowrap; }\n"
    "  }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<main>\n"
    "\n";

// Closes the main element that kAfterTitle opens, so the content appended in between sits inside
// it.
constexpr std::string_view kAfterContent =
    "\n"
    "</main>\n"
    "</body>\n"
    "</html>";

}  // namespace

void append_html_escaped(std::string& out, std::string_view text) {
  // `run` marks the first character not yet copied; plain characters are copied in one piece only
  // when a special one or the end is reached. For "a<b": at i = 1 "a" and "&lt;" are appended and
  // run becomes 2, and the final append copies "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&#x27;";
        break;
      default:
        // Skips the copy below, so plain characters only extend the current run.
        continue;
    }
    out.append(text.substr(run, i - run));
    out.append(entity);
    run = i + 1;
  }
  out.append(text.substr(run));
}

std::string html_escape(std::string_view text) {
  std::string out;
  // The input size is only a lower bound; each entity adds characters and the string grows past
  // it.
  out.reserve(text.size());
  append_html_escaped(out, text);
  return out;
}

PageResult render_page(std::uint16_t status, std::string_view title, std::size_t reserve,
                       const std::function<void(std::string& out)>& content) {
  try {
    std::string out;
    // The reserve is an estimate: content longer than `reserve` only makes the string grow, so the
    // figure need not be exact.
    out.reserve(kBeforeTitle.size() + title.size() + kAfterTitle.size() + reserve + kAfterContent.size());
    out.append(kBeforeTitle);
    append_html_escaped(out, title);
    out.append(kAfterTitle);
    content(out);
    out.append(kAfterContent);
    return RenderedPage{status, std::move(out)};
  } catch (const std::length_error& e) {
    return unexpected(Error(std::string("page too large to write: ") + e.what()));
  } catch (const std::bad_alloc&) {
    return unexpected(Error("out of memory while writing the page"));
  }
}

PageResult render(const MessagePage& page) {
  // The status number serves as both title and heading: 404 gives the title "404 - vantorel".
  const std::string status = std::to_string(page.status);
  return render_page(page.status, status, 64 + page.message.size(), [&](std::string& out) {
    out += "<h1>";
    append_html_escaped(out, status);
    out += "</h1>\n<div class=\"card\">\n  <p>";
    append_html_escaped(out, page.message);
    out += "</p>\n</div>\n";
  });
}

PageResult render(const SignInPage& page) {
  return render_page(200, "Sign in", 320, [&](std::string& out) {
    out +=
        "<h1>vantorel</h1>\n"
        "<div class=\"card\">\n"
        "  <p>Sign in with your YouTrack Hub account to continue.</p>\n"
        "  <p><a class=\"primary\" href=\"";
    append_html_escaped(out, page.start_url);
    out +=
        "\">Sign in with YouTrack Hub &rarr;</a></p>\n"
        "  <p class=\"muted\">Access is limited to allowlisted accounts.</p>\n"
        "</div>\n";
  });
}

PageResult render(const ConsentPage& page) {
  // The fixed markup plus every variable text; each hidden field adds about 48 characters of
  // markup around its name and value.
  std::size_t reserve = 608 + page.client_name.size() + page.scope.size() + page.consent_token.size();
  for (const auto& [name, value] : page.params) reserve += 48 + name.size() + value.size();
  return render_page(200, "Authorize", reserve, [&](std::string& out) {
    out += "<h1>Authorize access</h1>\n<div class=\"card\">\n  <p><span class=\"primary\">";
    append_html_escaped(out, page.client_name);
    out +=
        "</span> is requesting access to act on your behalf via vantorel.</p>\n  <p class=\"muted\">Scope: "
        "<code>";
    append_html_escaped(out, page.scope);
    out += "</code></p>\n  <form method=\"get\" action=\"/authorize\">\n";
    const auto hidden = [&](std::string_view name, std::string_view value) {
      out += "    <input type=\"hidden\" name=\"";
      append_html_escaped(out, name);
      out += "\" value=\"";
      append_html_escaped(out, value);
      out += "\">\n";
    };
    // Each pair of params goes back as a hidden field, followed by consent_token, so the GET to
    // /authorize repeats them together with the pressed button's consent value, granted or denied.
    for (const auto& [name, value] : page.params) hidden(name, value);
    hidden("consent_token", page.consent_token);
    out +=
        "    \n"
        "    <button type=\"submit\" name=\"consent\" value=\"granted\" "
        "class=\"primary\">Authorize</button>\n"
        "    <button type=\"submit\" name=\"consent\" value=\"denied\">Deny</button>\n"
        "  </form>\n"
        "</div>\n";
  });
}

PageResult render_message_page(std::uint16_t status, std::string_view message) {
  return render(MessagePage{status, std::string(message)});
}

PageResult render_sign_in_page() {
  return render(SignInPage{});
}

}  // namespace vantorel::web
