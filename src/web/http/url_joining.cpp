/*
 * Joins a base and a path with exactly one "/" between them, after trimming slashes at the seam;
 * two empty inputs give "/".
 */
#include "web/http/url_joining.hpp"

namespace vantorel::web {

std::string public_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out;
  out.reserve(base.size() + 1 + path.size());
  out += base;
  out.push_back('/');
  out += path;
  return out;
}

std::string hub_url(std::string_view issuer, std::string_view path) {
  return public_url(issuer, path);
}

}  // namespace vantorel::web
