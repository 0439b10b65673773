// The shared ground of the REST operation tests: a fake tracker on loopback, a client bound to
// it, and checks of the requests the tracker received.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sablewick/api.hpp"
#include "support/async_run.hpp"
#include "support/fake_server.hpp"

namespace vtr::test {

// What one request should look like: every REST request carries the bearer token and Accept
// application/json; a JSON body (checked byte for byte when given) comes with its Content-Type,
// and a request without one has neither.
struct Sent {
  std::string method;
  std::string target;
  std::optional<std::string> body = std::nullopt;
};

class ApiTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return runner.run(std::move(op));
  }

  const sablewick::api::TrackerClient& client() {
    if (!client_) client_ = sablewick::client::TrackerClient::create(srv.url(), "tok");
    return *client_;
  }

  // The requests the tracker received, in order, compared with `expected`.
  void expect_sent(const std::vector<Sent>& expected) {
    const auto got = srv.requests();
    ASSERT_EQ(got.size(), expected.size()) << targets_of(got);
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i));
      const auto& g = got[i];
      const auto& e = expected[i];
      EXPECT_EQ(g.method, e.method);
      EXPECT_EQ(g.target, e.target);
      EXPECT_EQ(g.header("authorization"), "Bearer tok");
      EXPECT_EQ(g.header("accept"), "application/json");
      if (e.body) {
        EXPECT_EQ(g.body, *e.body);
        EXPECT_EQ(g.header("content-type"), "application/json");
      } else if (g.method != "POST") {
        EXPECT_EQ(g.body, "");
        EXPECT_FALSE(g.has_header("content-type"));
      }
    }
  }

  static std::string targets_of(const std::vector<Request>& rs) {
    std::string s;
    for (const auto& r : rs) s += r.method + " " + r.target + "\n";
    return s;
  }

  template <class T>
  static std::string error_text(const sablewick::Expected<T, sablewick::api::ApiError>& r) {
    return r ? std::string("<success>") : r.error().display();
  }

  std::string url(std::string_view target) { return srv.url() + std::string(target); }

  AsyncRunner runner;  // before the client, which must go first
  FakeServer srv;

 private:
  std::shared_ptr<sablewick::client::TrackerClient> client_;
};

}  // namespace vtr::test
