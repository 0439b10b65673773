// Joining a configured base URL and a path under it: the addresses the service hands out under its
// public base URL, and Hub's endpoints under the configured issuer.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::web {

// The base with every trailing "/" removed, one "/", and the path with every leading "/"
// removed: "https://x/base/" and "/token" give "https://x/base/token". Text only; never fails.
std::string public_url(std::string_view base, std::string_view path);

// The same joining for a Hub issuer and a path under it ("api/rest/oauth2/token"). The result
// is parsed as a URL only by its users.
std::string hub_url(std::string_view issuer, std::string_view path);

}  // namespace vantorel::web
