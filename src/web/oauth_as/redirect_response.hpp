// The 302 answer that sends a browser on, the only place that sets the browser-session cookie.
#pragma once

#include <optional>
#include <string_view>

#include "web/http/http_handler.hpp"

namespace vantorel::web {

// 302 with an empty body and `location`. With a session token, also one `set-cookie` carrying
// it (session_set_cookie: "vtr_session=<token>; Path=/; HttpOnly; Secure; SameSite=Lax"); a token
// holding a control character would make a broken header and is left out instead. A location
// holding a control character would split or corrupt the head: it is never sent; the answer is
// a 500 logged under the OAuth target (oauth_internal_error, "writing redirect") instead.
Response redirect_response(std::string_view location,
                           std::optional<std::string_view> session_token = std::nullopt);

}  // namespace vantorel::web
