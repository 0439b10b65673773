// HTML pages as HTTP answers: a rendered page goes out with its own status and the content type
// "text/html; charset=utf-8"; a page that could not be written is logged (target
// kTemplateLogTarget, "template render failed") and answered with a plain-text 500 instead,
// never half a page and never the page's own status.
#pragma once

#include <string_view>

#include "web/http_handler.hpp"
#include "web/pages.hpp"

namespace vantorel::web {

inline constexpr std::string_view kTemplateLogTarget = "vantorel::web::templates";

Response page_response(PageResult page);

// GET /login: the Sign-in page, whatever the request holds.
Response login_page();

}  // namespace vantorel::web
