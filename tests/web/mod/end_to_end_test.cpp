// The multi-user service end to end, against the program itself with a real SQLite file, a fake
// Hub and the fake tracker on loopback, played the way its peers play it: an administrator who
// lets a user in on the admin page; an MCP client that finds the authorization server through the
// 401 challenge, registers, sends its user's browser through Hub and the consent page, exchanges
// the code, works over /mcp (the tracker sees the user's own Hub token) and rotates its tokens;
// the administrator disabling the user, which shuts the client out; the interrupt signal; and a
// log that holds no code, token or session.
#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <csignal>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "crypto/crypto.hpp"
#include "support/fake_server.hpp"
#include "support/loopback_http.hpp"
#include "support/mcp_http.hpp"
#include "support/process.hpp"
#include "support/served_service.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace http = boost::beast::http;
namespace json = boost::json;
using namespace vtr::test;
using namespace std::chrono_literals;

constexpr std::string_view kPublic = "https://mcp.example.com";
constexpr const char* kKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
// The MCP client's own loopback callback; its browser is never sent there in this test, the
// test reads the code from the redirect.
constexpr const char* kClientCallback = "http://127.0.0.1:33418/callback";
// Generous: the program may run instrumented on a loaded machine.
constexpr auto kPatience = 30s;

// Hub as the browser and the service meet it: the authorization endpoint signs in whoever the
// browser's Hub cookie names and sends it back with a code of that user; the token endpoint
// trades the code for that user's tokens; users/me tells who holds an access token.
void play_hub(FakeServer& hub) {
  hub.on("GET", "/hub/api/rest/oauth2/auth*", [](const Request& r) {
    const std::string user = r.header("cookie").value_or("hub_user=nobody").substr(9);
    return Response::redirect(302, query_param(r.target, "redirect_uri") + "?code=hub-code-of-" + user +
                                       "&state=" + query_param(r.target, "state"));
  });
  hub.on("POST", "/hub/api/rest/oauth2/token", [](const Request& r) {
    const std::string user = query_param("?" + r.body, "code").substr(12);
    return Response::json(
        200, R"({"access_token":"hub-access-of-)" + user +
                 R"(","token_type":"Bearer","expires_in":3600,"refresh_token":"hub-refresh-of-)" + user +
                 R"("})");
  });
  hub.on("GET", "/hub/api/rest/users/me*", [](const Request& r) {
    const std::string bearer = r.header("authorization").value_or("");
    const std::string_view prefix = "Bearer hub-access-of-";
    if (!bearer.starts_with(prefix)) return Response::json(401, R"({"error":"unauthorized"})");
    const std::string user = bearer.substr(prefix.size());
    return Response::json(200, R"({"id":"hub-)" + user + R"(","login":")" + user + R"(","name":"User )" +
                                   user + R"(","email":")" + user + R"(@example.com"})");
  });
}

// One request on a new connection to a server on loopback, and its answer.
HttpAnswer one_request(unsigned short port, const std::string& request) {
  RawClient c(port, kPatience);
  c.send(request);
  auto answer = c.read_response();
  EXPECT_TRUE(answer) << request.substr(0, request.find('\r'));
  return answer.value_or(HttpAnswer{});
}

// A URL of the service as the loopback request target: its path and query.
std::string target_of(std::string_view url) {
  EXPECT_TRUE(url.starts_with(kPublic) || url.starts_with("/")) << url;
  if (url.starts_with(kPublic)) url.remove_prefix(kPublic.size());
  return std::string(url);
}

// A form body or query, every byte but the unreserved ones percent-encoded, as clients and
// browsers encode them.
std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string text;
  for (const auto& [name, value] : pairs) {
    if (!text.empty()) text += '&';
    text += name + "=" + boost::urls::encode(value, boost::urls::unreserved_chars);
  }
  return text;
}

json::object json_of(const HttpAnswer& a) {
  return json::parse(a.body()).as_object();
}

// A browser, signed in to Hub as `hub_user`, that keeps the service's session cookie and goes
// where it is sent (the service's public URLs reach the program on loopback).
class Browser {
 public:
  Browser(unsigned short port, FakeServer& hub, std::string hub_user)
      : port_(port), hub_(hub), hub_user_(std::move(hub_user)) {}

  HttpAnswer get(std::string_view url) {
    if (url.starts_with(hub_.url()))
      return one_request(hub_.port(), "GET " + std::string(url.substr(hub_.url().size())) +
                                          " HTTP/1.1\r\nHost: hub\r\nCookie: hub_user=" + hub_user_ +
                                          "\r\n\r\n");
    return keep_cookie(one_request(port_, http_get(target_of(url), cookie())));
  }
  HttpAnswer follow(const HttpAnswer& redirect) {
    EXPECT_EQ(redirect.result_int(), 302) << redirect.body();
    return get(redirect[http::field::location]);
  }
  // A form posted from one of the service's pages.
  HttpAnswer post(std::string_view path, const std::string& body) {
    return keep_cookie(one_request(
        port_, http_post_form(path, body, cookie() + "Origin: " + std::string(kPublic) + "\r\n")));
  }

  const std::string& session() const { return session_; }
  // Every session cookie the browser was given.
  const std::vector<std::string>& sessions_given() const { return given_; }

 private:
  std::string cookie() const { return session_.empty() ? "" : "Cookie: vtr_session=" + session_ + "\r\n"; }
  HttpAnswer keep_cookie(HttpAnswer a) {
    if (auto token = session_token_of(a)) given_.push_back(session_ = *token);
    return a;
  }

  unsigned short port_;
  FakeServer& hub_;
  std::string hub_user_;
  std::string session_;
  std::vector<std::string> given_;
};

TEST(EndToEnd, AnMcpClientWorksForItsUserUntilTheAdministratorDisablesTheUser) {
  TempDir dir;
  FakeServer hub;
  FakeServer tracker;
  play_hub(hub);
  tracker.on("GET", "/api/users/me*", Response::json(200, R"({"login":"alice","fullName":"User alice"})"));
  const auto [service, port] = start_on_free_port(
      [&](unsigned short port) {
        return Process::spawn(binary_from_env("VTR_BINARY"),
                              {{"--transport", "http"},
                               {{"YOUTRACK_BASE_URL", tracker.url()},
                                {"VTR_PUBLIC_BASE_URL", std::string(kPublic) + "/"},
                                {"VTR_MASTER_KEY", kKey},
                                {"VTR_SESSION_KEY", kKey},
                                {"VTR_HUB_ISSUER", hub.url() + "/hub"},
                                {"VTR_HUB_CLIENT_ID", "vantorel-at-hub"},
                                {"VTR_BIND_ADDR", "127.0.0.1:" + std::to_string(port)},
                                {"VTR_DATABASE_URL", "sqlite://" + dir.file("state.db")},
                                {"VTR_ADMIN_HUB_LOGIN", "root"},
                                // The most the log ever says: even then it holds no secret.
                                {"VTR_LOG", "debug"},
                                {"NO_COLOR", "1"}},
                               "/dev/null"});
      },
      "serving vantorel over HTTP", kPatience);
  ASSERT_TRUE(service->wait_for_stderr("serving vantorel over HTTP", kPatience)) << service->stderr_text();

  // The administrator signs in from the sign-in page and lets alice in.
  Browser root(port, hub, "root");
  const HttpAnswer sign_in_page = root.get("/login");
  std::smatch link;
  ASSERT_TRUE(
      std::regex_search(sign_in_page.body(), link, std::regex(R"re(<a class="primary" href="([^"]+)")re")))
      << sign_in_page.body();
  HttpAnswer at = root.get(link[1].str());
  for (int hop = 0; hop < 3 && at.result_int() == 302; ++hop) at = root.follow(at);
  ASSERT_EQ(at.result_int(), 200) << at.body();
  EXPECT_NE(at.body().find("<h1>vantorel admin</h1>"), std::string::npos) << at.body();
  const HttpAnswer added = root.post("/admin/allowlist/add", form({{"entry", "alice"}}));
  EXPECT_EQ(added.result_int(), 302) << added.body();
  EXPECT_EQ(added[http::field::location], "/admin");

  // 1. The MCP client knocks without a token and learns where to authorize.
  const HttpAnswer challenged =
      one_request(port,
                  "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: application/json, text/event-stream\r\n"
                  "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_EQ(challenged.result_int(), 401);
  const std::string metadata_url = std::string(kPublic) + "/.well-known/oauth-protected-resource";
  EXPECT_EQ(
      challenged[http::field::www_authenticate],
      "Bearer resource_metadata=\"" + metadata_url + "\", scope=\"offline_access\", error=\"invalid_token\"");
  const json::object resource = json_of(one_request(port, http_get(target_of(metadata_url))));
  EXPECT_EQ(resource.at("resource").as_string(), kPublic);
  const std::string issuer(resource.at("authorization_servers").at(0).as_string());
  const json::object server =
      json_of(one_request(port, http_get(target_of(issuer + "/.well-known/oauth-authorization-server"))));
  EXPECT_EQ(server.at("issuer").as_string(), issuer);
  EXPECT_EQ(server.at("code_challenge_methods_supported"), json::parse(R"(["S256"])"));
  const std::string authorize_url(server.at("authorization_endpoint").as_string());
  const std::string token_path = target_of(server.at("token_endpoint").as_string());

  // 2. It registers itself with its loopback callback.
  const HttpAnswer registered =
      one_request(port, http_post_form(target_of(server.at("registration_endpoint").as_string()),
                                       std::string(R"({"client_name":"Some MCP client","redirect_uris":[")") +
                                           kClientCallback + R"("]})",
                                       "", "application/json"));
  ASSERT_EQ(registered.result_int(), 201) << registered.body();
  const std::string client_id(json_of(registered).at("client_id").as_string());

  // 3. Alice's browser goes to the authorization endpoint, through Hub and back, and consents.
  const std::string verifier = "a-verifier-of-the-mcp-client-that-is-long-enough-0123";
  const std::string authorize = authorize_url + "?" +
                                form({{"response_type", "code"},
                                      {"client_id", client_id},
                                      {"redirect_uri", kClientCallback},
                                      {"code_challenge", vantorel::crypto::pkce_s256_challenge(verifier)},
                                      {"code_challenge_method", "S256"},
                                      {"state", "client-state-1"},
                                      {"scope", "offline_access"}});
  Browser alice(port, hub, "alice");
  const HttpAnswer to_hub = alice.get(authorize);
  ASSERT_EQ(to_hub.result_int(), 302) << to_hub.body();
  EXPECT_TRUE(to_hub[http::field::location].starts_with(hub.url() + "/hub/api/rest/oauth2/auth?"));
  const std::string pending = alice.session();
  ASSERT_FALSE(pending.empty());
  const HttpAnswer to_callback = alice.follow(to_hub);
  EXPECT_TRUE(
      to_callback[http::field::location].starts_with(std::string(kPublic) + "/oauth/hub/callback?code="));
  const HttpAnswer back = alice.follow(to_callback);
  ASSERT_EQ(back.result_int(), 302) << back.body();
  EXPECT_EQ(back[http::field::location], target_of(authorize));
  EXPECT_NE(alice.session(), pending) << "signed in now";
  const HttpAnswer consent = alice.follow(back);
  ASSERT_EQ(consent.result_int(), 200) << consent.body();
  EXPECT_NE(consent.body().find("<span class=\"primary\">Some MCP client</span>"), std::string::npos);
  // The page's form: its hidden members and the Authorize button.
  std::vector<std::pair<std::string, std::string>> members;
  const std::regex hidden(R"re(<input type="hidden" name="([a-z_]+)" value="([^"&<>]*)">)re");
  for (auto it = std::sregex_iterator(consent.body().begin(), consent.body().end(), hidden);
       it != std::sregex_iterator(); ++it)
    members.emplace_back((*it)[1].str(), (*it)[2].str());
  EXPECT_EQ(members.size(), 8u) << consent.body();
  EXPECT_EQ(members.back().first, "consent_token");
  EXPECT_NE(consent.body().find(R"(<button type="submit" name="consent" value="granted")"),
            std::string::npos);
  members.emplace_back("consent", "granted");
  const HttpAnswer with_code = alice.get("/authorize?" + form(members));
  ASSERT_EQ(with_code.result_int(), 302) << with_code.body();
  const std::string to_client(with_code[http::field::location]);
  EXPECT_TRUE(to_client.starts_with(std::string(kClientCallback) + "?code=")) << to_client;
  EXPECT_EQ(query_param(to_client, "state"), "client-state-1");
  const std::string code = query_param(to_client, "code");

  // 4. The client exchanges the code for its first pair of tokens.
  const HttpAnswer first =
      one_request(port, http_post_form(token_path, form({{"grant_type", "authorization_code"},
                                                         {"code", code},
                                                         {"client_id", client_id},
                                                         {"code_verifier", verifier},
                                                         {"redirect_uri", kClientCallback}})));
  ASSERT_EQ(first.result_int(), 200) << first.body();
  const json::object pair = json_of(first);
  EXPECT_EQ(pair.at("token_type").as_string(), "Bearer");
  EXPECT_EQ(pair.at("expires_in").as_int64(), 3600);
  EXPECT_EQ(pair.at("scope").as_string(), "offline_access");
  const std::string access(pair.at("access_token").as_string());
  const std::string refresh(pair.at("refresh_token").as_string());

  // 5. It works for alice over /mcp; the tracker is called with alice's own Hub token.
  McpHttp mcp(port, access);
  mcp.initialize();
  EXPECT_EQ(mcp.request("tools/list").at("result").at("tools").as_array().size(), 38u);
  const json::object me = mcp.call_tool("get_current_user", "{}");
  ASSERT_TRUE(me.contains("result")) << json::serialize(me);
  EXPECT_FALSE(me.at("result").at("isError").as_bool()) << json::serialize(me);
  EXPECT_NE(me.at("result").at("content").at(0).at("text").as_string().find(R"("login": "alice")"),
            std::string::npos);
  ASSERT_EQ(tracker.request_count(), 1u);
  EXPECT_EQ(tracker.requests()[0].header("authorization"), "Bearer hub-access-of-alice");

  // 6. Refreshing rotates the pair: both access tokens work, the old refresh token is spent.
  const auto refresh_with = [&](const std::string& token) {
    return one_request(port, http_post_form(token_path, form({{"grant_type", "refresh_token"},
                                                              {"refresh_token", token},
                                                              {"client_id", client_id}})));
  };
  const HttpAnswer second = refresh_with(refresh);
  ASSERT_EQ(second.result_int(), 200) << second.body();
  const json::object rotated = json_of(second);
  EXPECT_FALSE(rotated.contains("scope")) << "a refreshed pair has no scope, and says so by leaving it out";
  const std::string new_access(rotated.at("access_token").as_string());
  const std::string new_refresh(rotated.at("refresh_token").as_string());
  EXPECT_NE(new_access, access);
  EXPECT_NE(new_refresh, refresh);
  EXPECT_EQ(mcp.request("tools/list").at("result").at("tools").as_array().size(), 38u)
      << "the old access token";
  mcp.set_token(new_access);
  EXPECT_EQ(mcp.request("tools/list").at("result").at("tools").as_array().size(), 38u)
      << "the new access token";
  const HttpAnswer replayed = refresh_with(refresh);
  EXPECT_EQ(replayed.result_int(), 400);
  EXPECT_EQ(json_of(replayed).at("error").as_string(), "invalid_grant");

  // 7. The administrator sees alice with her two live access tokens and disables her.
  const HttpAnswer listed = root.get("/admin");
  std::smatch row;
  ASSERT_TRUE(std::regex_search(
      listed.body(), row,
      std::regex(R"(<td><code>hub-alice</code></td><td>alice@example\.com</td><td>User alice</td><td>no</td>)"
                 R"re(<td>active</td><td>2</td>.*name="user_id" value="([0-9]+)")re")))
      << listed.body();
  const HttpAnswer disabled = root.post("/admin/users/disable", form({{"user_id", row[1].str()}}));
  EXPECT_EQ(disabled.result_int(), 302) << disabled.body();
  EXPECT_EQ(disabled[http::field::location], "/admin");
  EXPECT_NE(root.get("/admin").body().find("<td>disabled</td><td>0</td>"), std::string::npos);
  for (const std::string& token : {access, new_access}) {
    mcp.set_token(token);
    EXPECT_EQ(mcp.post(R"({"jsonrpc":"2.0","id":99,"method":"tools/list"})").result_int(), 401);
  }
  const HttpAnswer refused = refresh_with(new_refresh);
  EXPECT_EQ(refused.result_int(), 400);
  EXPECT_EQ(json_of(refused).at("error").as_string(), "invalid_grant");

  // 8. The interrupt signal ends the service cleanly; its log kept every secret to itself.
  service->send_signal(SIGINT);
  const ExitStatus status = service->wait(kPatience);
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << service->stderr_text();
  const std::string log = service->stderr_text();
  std::vector<std::string> secrets = {"hub-code-of-", "hub-access-of-", "hub-refresh-of-", verifier,   code,
                                      access,         refresh,          new_access,        new_refresh};
  for (const Browser* b : {&root, &alice})
    secrets.insert(secrets.end(), b->sessions_given().begin(), b->sessions_given().end());
  for (const std::string& secret : secrets)
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
}

}  // namespace
