// The libcurl loader: what a missing or foreign library reports, and the real one in use.
#include <gtest/gtest.h>

#include "curl_api.hpp"

namespace {

using sablewick::client::detail::CurlApi;
using sablewick::client::detail::curl_api;

TEST(CurlApi, UnusableLibrariesAreReportedByName) {
  const std::pair<const char*, const char*> cases[] = {
      {"libvtr-absent.so.0", "cannot load libvtr-absent.so.0: "},
      // Loads, but is not libcurl.
      {"libc.so.6", "libc.so.6 lacks a function: "},
  };
  for (const auto& [soname, reason] : cases) {
    auto api = CurlApi::open(soname);
    ASSERT_FALSE(api) << soname;
    EXPECT_TRUE(api.error().starts_with(reason)) << api.error();
  }
}

TEST(CurlApi, TheProcessLibraryIsLoadedOnceAndUsable) {
  const CurlApi* api = curl_api();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(curl_api(), api);
  CURL* easy = api->easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(api->easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1/"), CURLE_OK);
  long code = -1;
  EXPECT_EQ(api->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  EXPECT_EQ(code, 0);
  api->easy_cleanup(easy);
}

}  // namespace
