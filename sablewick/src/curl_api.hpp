// libcurl, loaded when the first transfer needs it.
//
// Debian's libcurl brings about thirty shared libraries with it (two TLS stacks, Kerberos,
// LDAP, ...). Linked at build time, every start of the program would map them and run their
// initialisers, although a process started by an editor may answer many requests before its
// first tracker call, or never make one. So the engine reaches libcurl through this table of the
// few functions it calls, filled by dlopen on first use; curl_global_init runs at that moment
// too. The types and constants still come from the libcurl headers at build time: they are the
// ABI of libcurl.so.4.
#pragma once

#include <curl/curl.h>

#include <string>

#include "sablewick/expected.hpp"

namespace sablewick::client::detail {

struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_info_read) multi_info_read;

  // Opens `soname` and resolves every function above; the library stays loaded for the rest of
  // the process. Does not initialise it. On failure, the reason in the loader's words.
  static Expected<CurlApi, std::string> open(const char* soname);
};

// The process's libcurl, loaded and globally initialised on the first call (thread-safe), or
// nullptr when it could not be loaded or initialised; the reason is then logged once, as an error.
const CurlApi* curl_api();

}  // namespace sablewick::client::detail
