/*
 * Sends a rendered page with its own status as HTML; a failed render is logged with its error and
 * answered with a plain 500 instead.
 */
#include "web/templates/page_response.hpp"

#include "sablewick/log.hpp"

namespace vantorel::web {

namespace log = sablewick::log;

Response page_response(PageResult page) {
  if (!page) {
    log::emit(log::Level::Error, kTemplateLogTarget, "template render failed",
              {{"error", page.error().message()}});
    return text_response(http::status::internal_server_error, "Internal Server Error");
  }
  return with_content_type(static_cast<http::status>(page->status), kHtmlContentType, std::move(page->body));
}

}  // namespace vantorel::web
