// Where the service lets a browser be sent: the redirect URIs a client may register and be
// answered at, and the local paths a sign-in may return to.
#pragma once

#include <string_view>

namespace vantorel::web {

// The two fixed callbacks of the hosted assistant's web app.
inline constexpr std::string_view kAssistantCallbacks[] = {
    "https://claude.ai/api/mcp/auth_callback",
    "https://claude.com/api/mcp/auth_callback",
};

// True for either fixed callback, byte for byte (no other spelling, no trailing "/", no query),
// and for any http URL whose host, as a browser reads it, is localhost, 127.0.0.1 or [::1]: any
// port, user information, path, query and fragment. https loopback URLs and everything that does
// not parse as an absolute URL are refused. Control bytes are let through where the parser lets
// them (it drops tabs and line breaks and percent-encodes the rest): a browser is only ever sent
// to the URI's serialisation (append_query_pairs), never to the text as registered.
bool is_allowed_redirect_uri(std::string_view uri);

// True when `uri` parses as an absolute URL with a fragment, an empty one ("#" at the end)
// included. A callback may have none (RFC 6749, 3.1.2): the code is sent in the query, and a
// browser would carry the registered fragment along with it.
bool has_fragment(std::string_view uri);

// True when a browser may be sent to `path` after signing in: a local absolute path. Refused: the
// empty text, anything not beginning with "/", "//" at the start and "://" anywhere (other
// hosts), and any backslash or control byte, which browsers drop or read as "/" so that
// "/\evil.example" or "/<tab>/evil.example" would lead to another host.
bool is_safe_return_to(std::string_view path);

}  // namespace vantorel::web
