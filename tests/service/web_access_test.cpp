// The web side's rules without a socket: the [web] settings and their
// faults, origins as browsers send them, the decision on each kind of
// request (Host, Origin, token, login cookie, loopback or not), the rate
// of a connection and the once-a-minute log on virtual time, and the
// token file's checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/http.hpp>
#include <fstream>

#include "config.h"
#include "config_faults.h"
#include "web_access.h"

namespace {

using namespace poledrvd;
namespace http = boost::beast::http;
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kToken(64, 'a');
constexpr long long kNow = 1'900'000'000;

TEST(WebConfig, OffWithoutATableAndSafeDefaults) {
  EXPECT_FALSE(ParseConfig("", "t.conf").web.enabled);
  const WebConfig w = ParseConfig("[web]\n", "t.conf").web;
  EXPECT_TRUE(w.enabled);
  EXPECT_EQ(w.listen, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(w.port, 8017);
  EXPECT_TRUE(w.allowedOrigins.empty()) << "no web page may call until the shop lists one";
  EXPECT_EQ(w.tokenFile, "/etc/poledrv/web-token");
  EXPECT_FALSE(w.allowRemoteWithoutTls);

  const Config c = ParseConfig(R"(
[web]
listen = ["127.0.0.1"]
port = 9001
allowed_origins = ["HTTP://Till.Example:8080/", "https://pos.example:443", "http://[::1]:3000"]
host_names = ["Till.Shop"]
max_header_bytes = 4096
max_connections_per_peer = 4
max_messages_per_second = 7
http_priority = "background"
hw_proxy_display = "B"
[[display]]
name = "A"
[[display]]
name = "B"
)", "t.conf");
  EXPECT_EQ(c.web.allowedOrigins,
            (std::vector<std::string>{"http://till.example:8080", "https://pos.example", "http://[::1]:3000"}));
  EXPECT_EQ(c.web.hostNames, std::vector<std::string>{"till.shop"});
  EXPECT_EQ(c.web.port, 9001);
  EXPECT_EQ(c.web.maxHeaderBytes, 4096u);
  EXPECT_EQ(c.web.maxConnectionsPerPeer, 4);
  EXPECT_EQ(c.web.maxMessagesPerSecond, 7);
  EXPECT_EQ(c.web.httpPriority, 10);
  EXPECT_EQ(c.web.hwProxyDisplay, "B");
  // Beyond loopback with TLS, or with the shop's explicit word.
  EXPECT_NO_THROW(ParseConfig("[web]\nlisten = [\"0.0.0.0\"]\ntls_certificate = \"/c\"\ntls_key = \"/k\"\n", "t"));
  EXPECT_NO_THROW(ParseConfig("[web]\nlisten = [\"::\"]\nallow_remote_without_tls = true\n", "t"));
}

TEST(WebConfig, EveryFaultNamesItsPlaceAndReason) {
  const servicetest::ConfigFault cases[] = {
      {"[web]\nallowed_origins = [\"*\"]\n",
       "t.conf:2:20: allowed_origins cannot be \"*\": every web page could write on the display; list the "
       "point-of-sale's origins, such as \"http://localhost:8080\""},
      {"[web]\nallowed_origins = [\"localhost:8080\"]\n",
       "t.conf:2:20: allowed_origins takes origins: scheme, host and port, such as \"http://localhost:8080\", not "
       "\"localhost:8080\""},
      {"[web]\nallowed_origins = [\"http://pos.example/till\"]\n",
       "t.conf:2:20: allowed_origins takes origins: scheme, host and port, such as \"http://localhost:8080\", not "
       "\"http://pos.example/till\""},
      {"[web]\nallowed_origins = \"http://a\"\n", "t.conf:2:19: allowed_origins must be a list of strings in brackets"},
      {"[web]\nlisten = [\"localhost\"]\n",
       "t.conf:2:11: listen takes addresses such as \"127.0.0.1\" or \"::1\", not \"localhost\""},
      {"[web]\nlisten = []\n", "t.conf:2:10: listen must name an address"},
      {"[web]\nlisten = [\"0.0.0.0\"]\n",
       "t.conf:2:10: listen has an address other than loopback, which the shop's network reaches: set "
       "tls_certificate and tls_key, or allow_remote_without_tls = true to send the token and the text in the clear"},
      {"[web]\ntls_certificate = \"/c\"\n",
       "t.conf:2:19: tls_certificate and tls_key go together: the certificate and its private key"},
      {"[web]\nport = 70000\n", "t.conf:2:8: port must be a port number from 0 to 65535"},
      {"[web]\nallow_remote_without_tls = 1\n", "t.conf:2:28: allow_remote_without_tls must be true or false"},
      {"[web]\nhost_names = [\"till:8017\"]\n",
       "t.conf:2:15: host_names takes names or IPv4 addresses of this machine without a port, not \"till:8017\""},
      {"[web]\nhttp_priority = \"urgent\"\n",
       "t.conf:2:17: http_priority must be \"foreground\", \"background\" or a number from 0 to 100"},
      {"[web]\nhw_proxy_display = \"X\"\n", "t.conf:2:20: hw_proxy_display names no [[display]] of this file: \"X\""},
      {"[web]\norigins = []\n", "t.conf:2:1: unknown key \"origins\" in [web]"},
      {"web = 1\n", "t.conf:1:7: web must be a table: [web]"},
  };
  servicetest::ExpectConfigFaults(cases);
}

TEST(WebOrigin, AsBrowsersSendIt) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://localhost:8080", "http://localhost:8080"}, {"HTTPS://POS.Example", "https://pos.example"},
      {"http://pos.example:80", "http://pos.example"},    {"https://pos.example:443", "https://pos.example"},
      {"https://pos.example:80", "https://pos.example:80"}, {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://127.0.0.1:08080", "http://127.0.0.1:8080"}, {"null", ""},
      {"file://", ""}, {"http://", ""}, {"http://a:0", ""}, {"http://a:65536", ""}, {"http://a:", ""},
      {"http://a/b", ""}, {"http://user@a", ""}, {"http://[zz]:1", ""}, {"ftp://a", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeOrigin(c.in), c.out) << c.in;
}

http::request_header<> Header(http::verb method, const std::string& target, const Headers& fields) {
  http::request_header<> h;
  h.method(method);
  h.target(target);
  h.version(11);
  h.set(http::field::host, "127.0.0.1:8017");
  for (const auto& [name, value] : fields) {
    if (value.empty()) {
      h.erase(name);
    } else {
      h.set(name, value);
    }
  }
  return h;
}

WebConfig Listed() {
  WebConfig w;
  w.enabled = true;
  w.allowedOrigins = {"http://127.0.0.1:9000"};
  w.hostNames = {"till.shop"};
  return w;
}

TEST(WebPolicy, EachKindOfRequestOnLoopback) {
  const AccessPolicy policy(Listed(), {8017, false, false, {"127.0.0.1"}}, kToken);
  const std::string cookie = std::string(kLoginCookie) + "=" + policy.MakeLoginCookie(kNow);
  const std::string bearer = "Bearer " + kToken;
  const std::string own = "http://127.0.0.1:8017";
  const std::string listed = "http://127.0.0.1:9000";
  const auto G = http::verb::get;
  const auto P = http::verb::post;
  const struct {
    const char* what;
    http::verb method;
    std::string target;
    Headers fields;
    int status;  // 0: let in
    WebGrant grant;
  } cases[] = {
      {"a listed page's call", P, "/hw_proxy/send_text_customer_display", {{"Origin", listed}}, 0,
       WebGrant::ListedOrigin},
      {"a listed page's handshake", G, "/ws", {{"Origin", listed}}, 0, WebGrant::ListedOrigin},
      {"a listed page's preflight", http::verb::options, "/api/status",
       {{"Origin", listed}, {"Access-Control-Request-Method", "POST"}}, 0, WebGrant::ListedOrigin},
      {"an unlisted page's preflight", http::verb::options, "/api/status",
       {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}}, 403, WebGrant::Public},
      {"an unlisted page's call", P, "/api/displays/A/rows", {{"Origin", "http://evil.example"}}, 403,
       WebGrant::Public},
      {"an unlisted page's handshake", G, "/ws", {{"Origin", "http://127.0.0.1:9001"}}, 403, WebGrant::Public},
      {"an unlisted page loading the client", G, "/poledrv-client.js", {{"Origin", "http://evil.example"}}, 403,
       WebGrant::Public},
      {"a sandboxed page", P, "/api/status", {{"Origin", "null"}}, 403, WebGrant::Public},
      {"a page whose name was pointed here", G, "/api/status", {{"Host", "evil.example:8017"}, {"Origin", listed}},
       421, WebGrant::Public},
      {"another port in Host", G, "/", {{"Host", "127.0.0.1:8018"}}, 421, WebGrant::Public},
      {"no Host", G, "/", {{"Host", ""}}, 421, WebGrant::Public},
      {"a host name beyond loopback", G, "/api/status", {{"Host", "till.shop:8017"}, {"Authorization", bearer}}, 421,
       WebGrant::Public},
      {"localhost and ::1 are this service", G, "/api/status",
       {{"Host", "localhost:8017"}, {"Authorization", bearer}}, 0, WebGrant::Token},
      {"[::1]", G, "/api/status", {{"Host", "[::1]:8017"}, {"Authorization", bearer}}, 0, WebGrant::Token},
      {"Host without a port", G, "/api/status", {{"Host", "localhost"}, {"Authorization", bearer}}, 0,
       WebGrant::Token},
      {"the page itself", G, "/", {}, 0, WebGrant::Public},
      {"a program without the token", G, "/api/status", {}, 401, WebGrant::Public},
      {"a program with a wrong token", G, "/api/status", {{"Authorization", "Bearer " + std::string(64, 'b')}}, 401,
       WebGrant::Public},
      {"a program with the token", P, "/api/displays/A/rows", {{"Authorization", bearer}}, 0, WebGrant::Token},
      {"the token as a subprotocol", G, "/ws", {{"Sec-WebSocket-Protocol", "poledrv.1, poledrv.token." + kToken}}, 0,
       WebGrant::Token},
      {"a subprotocol token elsewhere than the handshake", G, "/api/status",
       {{"Sec-WebSocket-Protocol", "poledrv.token." + kToken}}, 401, WebGrant::Public},
      {"the technician's page, logged in", G, "/ws", {{"Origin", own}, {"Cookie", "a=b; " + cookie}}, 0,
       WebGrant::Cookie},
      {"the technician's page, not logged in", G, "/ws", {{"Origin", own}}, 401, WebGrant::Public},
      {"the technician's page posting", P, "/api/displays/A/rows", {{"Origin", own}, {"Cookie", cookie}}, 0,
       WebGrant::Cookie},
      {"a navigation with the cookie", G, "/api/status", {{"Cookie", cookie}}, 0, WebGrant::Cookie},
      {"a post with the cookie and no Origin", P, "/api/displays/A/rows", {{"Cookie", cookie}}, 401,
       WebGrant::Public},
      {"a handshake with the cookie and no Origin", G, "/ws", {{"Cookie", cookie}}, 401, WebGrant::Public},
      {"the cookie from a listed page does not count", P, "/api/status", {{"Origin", listed}, {"Cookie", cookie}}, 0,
       WebGrant::ListedOrigin},
      {"a forged cookie", G, "/ws", {{"Origin", own}, {"Cookie", std::string(kLoginCookie) + "=1999999999.00.00"}},
       401, WebGrant::Public},
      {"the login from the own page", P, "/api/login", {{"Origin", own}}, 0, WebGrant::Public},
      {"the login from a listed page", P, "/api/login", {{"Origin", listed}}, 403, WebGrant::Public},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const http::request_header<> h = Header(c.method, c.target, c.fields);
    const WebDecision d = policy.Decide(h, RouteOf(h), kNow);
    EXPECT_EQ(d.refusal ? int(d.refusal->status) : 0, c.status) << (d.refusal ? d.refusal->message : "");
    if (d.refusal) {
      EXPECT_FALSE(d.refusal->message.empty());
    } else {
      EXPECT_EQ(int(d.grant), int(c.grant));
    }
    // Only a listed page is named to the browser as allowed.
    EXPECT_EQ(!d.corsOrigin.empty(), !d.refusal && c.grant == WebGrant::ListedOrigin);
  }
}

TEST(WebPolicy, BeyondLoopbackEveryCallerNeedsTheToken) {
  WebConfig w = Listed();
  w.listen = {"0.0.0.0"};
  const AccessPolicy policy(w, {8017, true, true, {"0.0.0.0"}}, kToken);
  const std::string listed = "http://127.0.0.1:9000";
  const struct {
    const char* what;
    Headers fields;
    int status;
  } cases[] = {
      {"a listed page without the token", {{"Origin", listed}}, 401},
      {"a listed page with the token", {{"Origin", listed}, {"Authorization", "Bearer " + kToken}}, 0},
      {"a program with the token by a listed host name", {{"Host", "till.shop:8017"}, {"Authorization", "Bearer " + kToken}}, 0},
      {"a program by another name", {{"Host", "other.shop:8017"}, {"Authorization", "Bearer " + kToken}}, 421},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const http::request_header<> h = Header(http::verb::get, "/api/status", c.fields);
    const WebDecision d = policy.Decide(h, RouteOf(h), kNow);
    EXPECT_EQ(d.refusal ? int(d.refusal->status) : 0, c.status) << (d.refusal ? d.refusal->message : "");
  }
  // Under TLS the own page's origin is https.
  const http::request_header<> page =
      Header(http::verb::get, "/ws", {{"Host", "till.shop:8017"}, {"Origin", "https://till.shop:8017"},
                                      {"Cookie", std::string(kLoginCookie) + "=" + policy.MakeLoginCookie(kNow)}});
  EXPECT_FALSE(policy.Decide(page, WebRoute::WebSocket, kNow).refusal);
}

TEST(WebPolicy, TheLoginCookieExpiresAndDiesWithTheToken) {
  const AccessPolicy policy(Listed(), {8017, false, false, {"127.0.0.1"}}, kToken);
  const std::string cookie = policy.MakeLoginCookie(kNow);
  EXPECT_TRUE(policy.LoginCookieValid(cookie, kNow));
  EXPECT_TRUE(policy.LoginCookieValid(cookie, kNow + kLoginLifetime.count() - 1));
  EXPECT_FALSE(policy.LoginCookieValid(cookie, kNow + kLoginLifetime.count()));
  EXPECT_NE(policy.MakeLoginCookie(kNow), cookie) << "each login has its own nonce";
  // Another expiry under the same nonce and MAC is refused.
  std::string longer = cookie;
  longer[0] = longer[0] == '9' ? '8' : '9';
  EXPECT_FALSE(policy.LoginCookieValid(longer, kNow));
  const AccessPolicy renewed(Listed(), {8017, false, false, {"127.0.0.1"}}, std::string(64, 'c'));
  EXPECT_FALSE(renewed.LoginCookieValid(cookie, kNow)) << "a new token ends every login";
  const AccessPolicy none(Listed(), {8017, false, false, {"127.0.0.1"}}, "");
  EXPECT_FALSE(none.LoginCookieValid(cookie, kNow));
  EXPECT_FALSE(none.TokenMatches(""));
  for (const char* bad : {"", ".", "..", "x.y.z", "123", "123.abc"}) EXPECT_FALSE(policy.LoginCookieValid(bad, kNow)) << bad;
}

TEST(WebLimits, RateAndTheOnceAMinuteLogOnVirtualTime) {
  const WebClock::time_point t0 = WebClock::time_point{} + std::chrono::hours(1);
  TokenBucket bucket(5);
  int taken = 0;
  for (int i = 0; i < 10; ++i) taken += bucket.Take(t0);
  EXPECT_EQ(taken, 5) << "a burst of one second's worth";
  EXPECT_FALSE(bucket.Take(t0 + std::chrono::milliseconds(100)));
  EXPECT_TRUE(bucket.Take(t0 + std::chrono::milliseconds(250)));
  taken = 0;
  for (int i = 0; i < 10; ++i) taken += bucket.Take(t0 + std::chrono::seconds(10));
  EXPECT_EQ(taken, 5) << "no more than the burst after a pause";

  RefusalLog log;
  EXPECT_EQ(log.Note("127.0.0.1", "403", "403 no", t0), "web: refused 127.0.0.1: 403 no");
  EXPECT_FALSE(log.Note("127.0.0.1", "403", "403 no", t0 + std::chrono::seconds(1)));
  EXPECT_FALSE(log.Note("127.0.0.1", "403", "403 no", t0 + std::chrono::seconds(59)));
  EXPECT_TRUE(log.Note("127.0.0.1", "401", "401 no", t0 + std::chrono::seconds(2))) << "another kind";
  EXPECT_TRUE(log.Note("10.0.0.7", "403", "403 no", t0 + std::chrono::seconds(3))) << "another peer";
  EXPECT_EQ(log.Note("127.0.0.1", "403", "403 no", t0 + std::chrono::seconds(60)),
            "web: refused 127.0.0.1: 403 no (2 more like it in the minute before)");
  // A flood from many addresses keeps the log's memory bounded and still
  // logs each new one.
  for (int i = 0; i < 10000; ++i) {
    ASSERT_TRUE(log.Note("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "403", "403 no",
                         t0 + std::chrono::seconds(61)));
  }
}

class WebToken : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = ::testing::TempDir() + "poledrv-token.XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    for (const char* f : {"/token", "/token.new"}) unlink((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }
  void Write(const std::string& text, mode_t mode) {
    const std::string path = dir_ + "/token";
    unlink(path.c_str());
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
  }
  std::string dir_;
};

TEST_F(WebToken, OnlyASecretFileIsUsed) {
  const std::string path = dir_ + "/token";
  EXPECT_NE(LoadToken(path).problem.find("poledrvd new-token"), std::string::npos) << "missing: says how to make one";
  Write(kToken + "\n", 0640);
  EXPECT_EQ(LoadToken(path).token, kToken);
  EXPECT_EQ(LoadToken(path).problem, "");
  Write(kToken, 0644);
  EXPECT_EQ(LoadToken(path).token, "");
  EXPECT_NE(LoadToken(path).problem.find("mode 0644"), std::string::npos) << LoadToken(path).problem;
  Write("short", 0600);
  EXPECT_NE(LoadToken(path).problem.find("fewer than 32"), std::string::npos);
  Write(std::string(40, 'x') + " y", 0600);
  EXPECT_NE(LoadToken(path).problem.find("characters other than"), std::string::npos);

  WriteNewToken(path, "");
  const TokenFile made = LoadToken(path);
  EXPECT_EQ(made.problem, "");
  EXPECT_EQ(made.token.size(), 64u);
  EXPECT_EQ(made.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  WriteNewToken(path, "");
  EXPECT_NE(LoadToken(path).token, made.token) << "a new token each time";
  EXPECT_NE(access((dir_ + "/token.new").c_str(), F_OK), 0) << "no temporary file left";
  EXPECT_THROW(WriteNewToken(dir_ + "/missing/token", ""), std::runtime_error);
}

}  // namespace
