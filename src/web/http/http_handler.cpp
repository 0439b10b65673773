#include "web/http/http_handler.hpp"

#include <boost/url/parse.hpp>

namespace vantorel::web {

RequestTarget split_request_target(std::string_view target) {
  if (target.starts_with('/')) {
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return {std::string(target), std::nullopt};
    return {std::string(target.substr(0, mark)), std::string(target.substr(mark + 1))};
  }
  // Absolute form, as a client talking to a proxy writes it.
  if (auto url = boost::urls::parse_absolute_uri(target); url && url->has_authority()) {
    std::string path(url->encoded_path().empty() ? std::string_view("/")
                                                 : std::string_view(url->encoded_path()));
    std::optional<std::string> query;
    if (url->has_query()) query = std::string(url->encoded_query());
    return {std::move(path), std::move(query)};
  }
  return {std::string(target), std::nullopt};
}

Request::Request(HttpRequest message, RequestTarget target, std::string_view mount_rest)
    : message_(std::move(message)), target_(std::move(target)), mount_rest_(mount_rest) {}

Response with_content_type(http::status status, std::string_view content_type, std::string body) {
  Response r;
  r.message.result(status);
  r.message.set(http::field::content_type, content_type);
  r.message.body() = std::move(body);
  return r;
}

Response text_response(http::status status, std::string body) {
  Response r = with_content_type(status, kPlainTextContentType, std::move(body));
  // Many of these quote the request (a decoder's message, a reason from the query): a browser
  // must never take such a text for HTML or script.
  r.message.set("X-Content-Type-Options", "nosniff");
  return r;
}

Response empty_response(http::status status) {
  Response r;
  r.message.result(status);
  return r;
}

Response streamed_response(http::status status, std::string_view content_type, BodyProducer producer) {
  Response r;
  r.message.result(status);
  r.message.set(http::field::content_type, content_type);
  r.stream = std::move(producer);
  return r;
}

}  // namespace vantorel::web
