/*
 * Checks the display text of ClientError and ApiError. An HTTP error prints its status, URL and
 * body unchanged, and a decode error prints the URL and message followed by its line and column. A
 * transport error prints the URL and message, and an ApiError either repeats a ClientError's text
 * or gives its own not-found or message text.
 */
#include <gtest/gtest.h>

#include "sablewick/api_error.hpp"
#include "sablewick/client_error.hpp"

using sablewick::api::ApiError;
using sablewick::client::ClientError;

TEST(ClientErrorDisplay, Templates) {
  // A 5000-byte body with newlines is shown whole, so display() does not truncate or escape the
  // body.
  const std::string big(5000, 'x');
  struct Case {
    ClientError error;
    std::string text;
  } cases[] = {
      {ClientError::Http{"https://t/api/x", "B", 404}, "HTTP 404 from https://t/api/x: B"},
      {ClientError::Http{"https://t/api/x", "", 401}, "HTTP 401 from https://t/api/x: "},
      {ClientError::Http{"U", "line1\n" + big + "\nend", 500}, "HTTP 500 from U: line1\n" + big + "\nend"},
      {ClientError::Decode{"U", {"missing field `idReadable`", 1, 9}},
       "decode response from U: missing field `idReadable` at line 1 column 9"},
      {ClientError::Decode{"U", {"EOF while parsing a value", 1, 0}},
       "decode response from U: EOF while parsing a value at line 1 column 0"},
      {ClientError::Decode{"U", {"invalid type: map, expected a sequence", 0, 0}},
       "decode response from U: invalid type: map, expected a sequence"},
      {ClientError::Transport{"U", "error sending request for url (U)"},
       "transport error to U: error sending request for url (U)"},
      {ClientError::Transport{"U", "builder error"}, "transport error to U: builder error"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(ApiErrorDisplay, Variants) {
  const ClientError inner = ClientError::Http{"U", "gone", 410};
  ApiError from_client = inner;  // implicit, so operations pass request failures upward as they are
  EXPECT_EQ(from_client.display(), inner.display());
  EXPECT_EQ(ApiError::board_not_found("Team A").display(), "board 'Team A' not found");
  EXPECT_EQ(ApiError::message("project 'X' not found").display(), "project 'X' not found");
}
