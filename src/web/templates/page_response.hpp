// HTML pages as HTTP answers: a rendered page goes out with its own status and the content type
// "text/html; charset=utf-8"; a page that could not be written is logged (target
// kTemplateLogTarget, "template render failed", field `error`) and answered with a plain-text
// 500 "Internal Server Error" instead, never half a page and never the page's own status.
#pragma once

#include <string_view>

#include "web/http/http_handler.hpp"
#include "web/templates/pages.hpp"

namespace vantorel::web {

inline constexpr std::string_view kTemplateLogTarget = "vantorel::web::templates";

Response page_response(PageResult page);

}  // namespace vantorel::web
