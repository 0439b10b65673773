/*
 * Loads libcurl at run time and fills the CurlApi table of function pointers. open() dlopens the
 * library and resolves each entry by name, returning the loader's reason when the library or a
 * symbol is missing. curl_api() runs load_once a single time through a function-local static,
 * which also calls curl_global_init and then keeps the table for the rest of the process. When
 * either step fails, the reason is logged once and curl_api() returns nullptr from then on.
 */
#include "curl_api.hpp"

#include <dlfcn.h>

#include "sablewick/log.hpp"

namespace sablewick::client::detail {

namespace {

std::string loader_error(std::string_view what) {
  // dlerror reports the latest loader error and clears it, so it is read right after the failing
  // call; it can be null when dlsym found a symbol whose value is null.
  const char* reason = ::dlerror();
  std::string text(what);
  if (reason != nullptr) text.append(": ").append(reason);
  return text;
}

template <class Fn>
bool resolve(void* library, const char* name, Fn& slot) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) return false;
  slot = reinterpret_cast<Fn>(symbol);
  return true;
}

// Loads and initialises the library once; nothing when that fails (logged).
const CurlApi* load_once() {
  auto api = CurlApi::open("libcurl.so.4");
  std::string failure;
  if (!api) {
    failure = std::move(api).error();
  } else if (const CURLcode code = api->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    failure = "curl_global_init failed with code " + std::to_string(static_cast<int>(code));
  }
  if (!failure.empty()) {
    log::emit(log::Level::Error, "sablewick::client",
              "libcurl is not usable: no request can be sent", {{"reason", std::move(failure)}});
    return nullptr;
  }
  // Never freed: transfers may run until the process ends.
  return new CurlApi(std::move(*api));
}

}  // namespace

Expected<CurlApi, std::string> CurlApi::open(const char* soname) {
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return unexpected(loader_error("cannot load " + std::string(soname)));
  CurlApi api{};
  const bool complete =
      resolve(library, "curl_global_init", api.global_init) &&
      resolve(library, "curl_easy_init", api.easy_init) &&
      resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
      resolve(library, "curl_easy_setopt", api.easy_setopt) &&
      resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
      resolve(library, "curl_easy_strerror", api.easy_strerror) &&
      resolve(library, "curl_slist_append", api.slist_append) &&
      resolve(library, "curl_slist_free_all", api.slist_free_all) &&
      resolve(library, "curl_multi_init", api.multi_init) &&
      resolve(library, "curl_multi_cleanup", api.multi_cleanup) &&
      resolve(library, "curl_multi_setopt", api.multi_setopt) &&
      resolve(library, "curl_multi_add_handle", api.multi_add_handle) &&
      resolve(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
      resolve(library, "curl_multi_socket_action", api.multi_socket_action) &&
      resolve(library, "curl_multi_info_read", api.multi_info_read);
  // The && chain stops at the first missing symbol, so the reason from dlerror concerns that one;
  // the library is closed again before the error is returned.
  if (!complete) {
    auto error = loader_error(std::string(soname) + " lacks a function");
    ::dlclose(library);
    return unexpected(std::move(error));
  }
  return api;
}

const CurlApi* curl_api() {
  static const CurlApi* const api = load_once();
  return api;
}

}  // namespace sablewick::client::detail
