// A rendered page as an HTTP answer, and the one answer to a page that could not be written.
#pragma once

#include <string_view>

#include "web/http_handler.hpp"
#include "web/pages.hpp"

namespace vantorel::web {

inline constexpr std::string_view kTemplatesLogTarget = "vantorel::web::templates";

// The page with its own status and "text/html; charset=utf-8". A page that could not be written
// logs ERROR "template render failed" (target kTemplatesLogTarget, field `error`) and answers a
// plain-text 500 "Internal Server Error" whatever status the page would have had.
Response page_response(PageResult page);

}  // namespace vantorel::web
