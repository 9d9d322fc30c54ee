// The web side on the wire, without a browser: the WebSocket speaks the
// service's protocol with its events; the HTTP calls and the hardware-proxy
// route drive a simulated display; every refusal of the security model
// has its status and reason; a stalled WebSocket client is cut off while
// another goes on; fragmented, oversized and binary frames, malformed JSON,
// many connections, the technician's login, TLS and a listener beyond
// loopback.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <filesystem>

#include "web_fixture.h"

namespace {

using namespace webtest;

class Web : public WebTest {};

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(Web, TheWebSocketSpeaksTheProtocolWithItsEvents) {
  auto& sim = AddDisplay("KR412", 51);
  config_.displays[0].idleRows = {"Welcome"};
  StartService();
  auto unix = Connect();
  ASSERT_TRUE(Claimed(*unix, "KR412"));
  WsClient ws(Port(), FromListed(), "poledrv.1");
  ASSERT_TRUE(ws.Ok()) << ws.Error();
  EXPECT_EQ(ws.Response()[http::field::sec_websocket_protocol], "poledrv.1");
  EXPECT_EQ(ws.Call({{"op", "hello"}, {"client", "till"}})["service"], "poledrvd");
  const json opened = ws.Call({{"op", "open"}, {"display", "KR412"}, {"priority", "foreground"}});
  ASSERT_EQ(opened["ok"], true) << opened;
  const uint64_t s = opened["session"];
  const std::string coffee = "Café crème      3.20";  // 20 characters
  EXPECT_EQ(ws.Call({{"op", "row"}, {"session", s}, {"row", 0}, {"text", coffee}})["ok"], true);
  EXPECT_EQ(RowBecomes("KR412", 0, coffee), coffee);

  // The peer is named by its address and origin, never by what it says.
  const json status = unix->Must({{"op", "status"}});
  const std::string peer = status["displays"][0]["sessions"][0]["peer"];
  EXPECT_EQ(peer.rfind("web 127.0.0.1:", 0), 0u) << peer;
  EXPECT_NE(peer.find("origin " + kListed), std::string::npos) << peer;

  // A watcher sees the screen and the history with times.
  WsClient watcher(Port(), WithToken());
  ASSERT_TRUE(watcher.Ok()) << watcher.Error();
  const json watched = watcher.Call({{"op", "watch"}});
  ASSERT_EQ(watched["ok"], true) << watched;
  EXPECT_EQ(watched["displays"][0]["screen"]["rows"][0], coffee);
  EXPECT_EQ(watched["displays"][0]["screen"]["session"], s);
  const json history = watched["displays"][0]["history"];
  ASSERT_FALSE(history.empty());
  EXPECT_TRUE(history[0]["time"].is_number());
  ws.Call({{"op", "row"}, {"session", s}, {"row", 1}, {"text", "Thank you"}});
  const json screen = watcher.EventOf("screen");
  EXPECT_EQ(screen["rows"][1], Row20("Thank you")) << screen;

  sim.PowerOff();
  EXPECT_EQ(ws.EventOf("power")["status"], 2002);
  const json off = watcher.EventOf("log");
  EXPECT_NE(off["text"].get<std::string>().find("power"), std::string::npos) << off;
  sim.PowerOn();
  EXPECT_EQ(ws.EventOf("power")["status"], 2001);
  const json findings = watcher.Call({{"op", "findings"}});
  ASSERT_FALSE(findings["findings"].empty()) << findings;
  EXPECT_EQ(findings["findings"][0]["display"], "KR412");
  EXPECT_EQ(findings["findings"][0]["source"], "service");
  // The technician's check answers over the WebSocket as over the socket.
  const json checked = watcher.Call({{"op", "check"}, {"display", "KR412"}});
  ASSERT_EQ(checked["ok"], true) << checked;
  EXPECT_EQ(checked["verdict"], "works") << checked;
  EXPECT_NE(checked["identification"]["description"].get<std::string>().find("KR412"), std::string::npos) << checked;
  ASSERT_TRUE(checked["findings"].is_array()) << checked;

  // Leaving ends the session: the idle screen is back.
  ws.Call({{"op", "close"}, {"session", s}});
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("Welcome")), Row20("Welcome"));
}

TEST_F(Web, HttpCallsShowRowsClearAndTellTheStatus) {
  AddDisplay("KR412", 52);
  config_.displays[0].idleRows = {"Welcome"};
  StartService();
  auto unix = Connect();
  ASSERT_TRUE(Claimed(*unix, "KR412"));
  HttpClient c(Port());
  Reply r = c.Post("/api/displays/KR412/rows", R"({"rows": ["Espresso   1.90", "Total      1.90"]})", WithToken());
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json(), (json{{"ok", true}}));
  EXPECT_EQ(RowBecomes("KR412", 1, Row20("Total      1.90")), Row20("Total      1.90"));
  // One row: the other is blanked; the same connection is kept alive.
  r = c.Post("/api/displays/KR412/rows", R"({"rows": ["Only one"]})", WithToken());
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(RowBecomes("KR412", 1, Row20("")), Row20(""));
  EXPECT_EQ(sims_["KR412"]->RowText(0), Row20("Only one"));

  r = c.Get("/api/status", WithToken());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("cache-control"), "no-store");
  EXPECT_EQ(r.Json()["displays"][0]["name"], "KR412");
  EXPECT_EQ(r.Json()["displays"][0]["sessions"].size(), 1u);

  const struct {
    const char* what;
    http::verb method;
    std::string target, body, type;
    int status;
    const char* code;
  } faults[] = {
      {"too many rows", http::verb::post, "/api/displays/KR412/rows", R"({"rows": ["a", "b", "c"]})", "application/json",
       400, "bad-request"},
      {"rows not strings", http::verb::post, "/api/displays/KR412/rows", R"({"rows": [1]})", "application/json", 400,
       "bad-request"},
      {"no rows", http::verb::post, "/api/displays/KR412/rows", R"({"text": "a"})", "application/json", 400,
       "bad-request"},
      {"not JSON", http::verb::post, "/api/displays/KR412/rows", "{rows", "application/json", 400, "bad-request"},
      {"a form's body", http::verb::post, "/api/displays/KR412/rows", "rows=a", "application/x-www-form-urlencoded",
       415, "media-type"},
      {"plain text", http::verb::post, "/api/displays/KR412/rows", R"({"rows": []})", "text/plain", 415, "media-type"},
      {"no such display", http::verb::post, "/api/displays/NOPE/rows", R"({"rows": []})", "application/json", 404,
       "no-display"},
      {"no such call", http::verb::post, "/api/displays/KR412/blink", "{}", "application/json", 404, "not-found"},
      {"reading a write", http::verb::get, "/api/displays/KR412/rows", "", "", 405, "method"},
      {"no such file", http::verb::get, "/nothing.html", "", "", 404, "not-found"},
      {"out of the root", http::verb::get, "/../CMakeLists.txt", "", "", 404, "not-found"},
      {"plain HTTP on the WebSocket", http::verb::get, "/ws", "", "", 426, "websocket"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    Headers h = WithToken();
    if (!f.type.empty()) h.push_back({"Content-Type", f.type});
    const Reply fault = c.Send(f.method, f.target, h, f.body, f.type);
    EXPECT_EQ(fault.status, f.status) << fault.body;
    EXPECT_EQ(fault.Json()["error"]["code"], f.code) << fault.body;
    EXPECT_FALSE(fault.Json()["error"]["message"].get<std::string>().empty());
  }

  // Clear gives the display back: the idle screen.
  r = c.Post("/api/displays/KR412/clear", "{}", WithToken());
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("Welcome")), Row20("Welcome"));
  EXPECT_EQ(c.Post("/api/displays/NOPE/clear", "{}", WithToken()).status, 404);
}

TEST_F(Web, TheHardwareProxyRouteAnswersJsonRpc) {
  AddDisplay("KR412", 53);
  StartService();
  auto unix = Connect();
  ASSERT_TRUE(Claimed(*unix, "KR412"));
  const std::string route = "/hw_proxy/send_text_customer_display";
  HttpClient c(Port());
  // The rows as a list, and as the JSON text of one (as the modules send them).
  Reply r = c.Post(route, R"({"jsonrpc": "2.0", "method": "call", "id": 7,
                              "params": {"text_to_display": ["Croissant   1.80", "Total       1.80"]}})",
                   FromListed());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Json(), (json{{"jsonrpc", "2.0"}, {"id", 7}, {"result", true}}));
  EXPECT_EQ(r.Header("access-control-allow-origin"), kListed);
  EXPECT_EQ(RowBecomes("KR412", 1, Row20("Total       1.80")), Row20("Total       1.80"));
  r = c.Post(route, R"({"jsonrpc": "2.0", "id": 8, "params": {"text_to_display": "[\"Tea 2.20\", \"Total 4.00\"]"}})",
             FromListed());
  EXPECT_EQ(r.Json()["result"], true) << r.body;
  EXPECT_EQ(RowBecomes("KR412", 1, Row20("Total 4.00")), Row20("Total 4.00"));

  const struct {
    const char* what;
    std::string body;
    int code;
  } faults[] = {
      {"not JSON", "{", -32700},
      {"no version", R"({"id": 1, "params": {"text_to_display": []}})", -32600},
      {"no params", R"({"jsonrpc": "2.0", "id": 1})", -32600},
      {"rows not a list", R"({"jsonrpc": "2.0", "id": 1, "params": {"text_to_display": 5}})", -32602},
      {"rows text not a list", R"({"jsonrpc": "2.0", "id": 1, "params": {"text_to_display": "hello"}})", -32602},
      {"more rows than the display", R"({"jsonrpc": "2.0", "id": 1, "params": {"text_to_display": ["a","b","c"]}})",
       -32602},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    const Reply fault = c.Post(route, f.body, FromListed());
    EXPECT_EQ(fault.status, 200) << "JSON-RPC answers its errors in the body";
    EXPECT_EQ(fault.Json()["jsonrpc"], "2.0");
    EXPECT_EQ(fault.Json()["error"]["code"], f.code) << fault.body;
    EXPECT_FALSE(fault.Json()["error"]["message"].get<std::string>().empty());
    EXPECT_FALSE(fault.Json().contains("result"));
  }
  EXPECT_EQ(sims_["KR412"]->RowText(1), Row20("Total 4.00")) << "no fault changed the screen";
}

TEST_F(Web, TheHardwareProxyRouteSaysWhenTheDisplayIsAway) {
  // A display the service cannot claim: nothing listens on its port.
  WriteDevice("GONE", "POLEDRV.POSLDisplay.1", {{"DeviceModel", "KR412"}, {"Port", "COM59"}, {"BaudRate", "9600"}});
  poledrvd::DisplayConfig d;
  d.name = "GONE";
  d.claimTimeoutMs = 200;
  config_.displays.push_back(d);
  StartService();
  const Reply r = Request(Port(), http::verb::post, "/hw_proxy/send_text_customer_display",
                          {{"Origin", kListed}, {"Content-Type", "application/json"}},
                          R"({"jsonrpc": "2.0", "id": 3, "params": {"text_to_display": ["a"]}})");
  EXPECT_EQ(r.Json()["id"], 3) << r.body;
  EXPECT_EQ(r.Json()["error"]["code"], -32000) << r.body;
  EXPECT_EQ(r.Json()["error"]["data"]["code"], "unavailable") << r.body;
  EXPECT_NE(r.Json()["error"]["message"].get<std::string>().find("GONE"), std::string::npos) << r.body;
}

TEST_F(Web, EveryRefusalHasItsStatusAndReasonAndClosesTheConnection) {
  config_.web.maxHeaderBytes = 2048;
  config_.maxRequestBytes = 1024;
  StartService();
  const std::string port = std::to_string(Port());
  const auto post = http::verb::post;
  const auto get = http::verb::get;
  const struct {
    const char* what;
    http::verb method;
    std::string target;
    Headers headers;
    std::string body;
    int status;
    const char* code;
  } cases[] = {
      {"a page whose name was pointed here", get, "/api/status", {{"Host", "evil.example:" + port}}, "", 421,
       "misdirected-host"},
      {"Host with another port", get, "/", {{"Host", "127.0.0.1:1"}}, "", 421, "misdirected-host"},
      {"an unlisted origin", get, "/api/status", {{"Origin", "http://evil.example"}}, "", 403, "forbidden-origin"},
      {"an unlisted origin loading the page", get, "/poledrv-client.js", {{"Origin", "http://evil.example"}}, "", 403,
       "forbidden-origin"},
      {"a sandboxed page", post, "/hw_proxy/send_text_customer_display", {{"Origin", "null"}}, "{}", 403,
       "forbidden-origin"},
      {"an unlisted page's preflight", http::verb::options, "/hw_proxy/send_text_customer_display",
       {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}}, "", 403, "forbidden-origin"},
      {"a program without the token", get, "/api/status", {}, "", 401, "unauthorized"},
      {"a program with a wrong token", get, "/api/status", {{"Authorization", "Bearer " + std::string(64, '1')}}, "",
       401, "unauthorized"},
      {"the own page without logging in", post, "/api/displays/A/clear",
       {{"Origin", "http://127.0.0.1:" + port}}, "{}", 401, "unauthorized"},
      {"a listed page logging a browser in", post, "/api/login", {{"Origin", kListed}}, "{\"token\":\"x\"}", 403,
       "forbidden-origin"},
      {"headers past max_header_bytes", get, "/", {{"X-Filler", std::string(3000, 'x')}}, "", 431,
       "headers-too-large"},
      {"a body past max_request_bytes", post, "/hw_proxy/send_text_customer_display", {{"Origin", kListed}},
       std::string(2000, ' '), 413, "too-large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpClient client(Port());
    const Reply r = client.Send(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << r.error << r.body;
    EXPECT_EQ(r.Json()["error"]["code"], c.code) << r.body;
    EXPECT_FALSE(r.Json()["error"]["message"].get<std::string>().empty());
    EXPECT_EQ(r.Header("connection"), "close");
    EXPECT_TRUE(client.ClosedByPeer());
    // A refused browser is told nothing it could read.
    EXPECT_EQ(r.Header("access-control-allow-origin"), "");
    if (c.status == 401) {
      EXPECT_EQ(r.Header("www-authenticate"), "Bearer realm=\"poledrvd\"");
    }
  }

  // The WebSocket's handshake goes through the same checks.
  const struct {
    const char* what;
    Headers headers;
    std::string protocols;
    int status;
  } handshakes[] = {
      {"an unlisted origin", {{"Origin", "http://evil.example"}}, "", 403},
      {"the listed origin's port differs", {{"Origin", "http://127.0.0.1:9001"}}, "", 403},
      {"no token", {}, "", 401},
      {"a wrong token as subprotocol", {}, "poledrv.1, poledrv.token." + std::string(64, '2'), 401},
      {"the own page without logging in", {{"Origin", "http://127.0.0.1:" + port}}, "", 401},
  };
  for (const auto& h : handshakes) {
    SCOPED_TRACE(h.what);
    WsClient ws(Port(), h.headers, h.protocols);
    EXPECT_FALSE(ws.Ok());
    EXPECT_EQ(int(ws.Response().result_int()), h.status);
  }
  WsClient token(Port(), {}, "poledrv.1, poledrv.token." + kToken);
  EXPECT_TRUE(token.Ok()) << token.Error();
  EXPECT_EQ(token.Response()[http::field::sec_websocket_protocol], "poledrv.1") << "the token is never echoed";

  // A listed page's preflight is answered with the private and local
  // network access grants it asks for.
  const Reply pre = Request(Port(), http::verb::options, "/hw_proxy/send_text_customer_display",
                            {{"Origin", kListed},
                             {"Access-Control-Request-Method", "POST"},
                             {"Access-Control-Request-Headers", "content-type"},
                             {"Access-Control-Request-Private-Network", "true"},
                             {"Access-Control-Request-Local-Network", "true"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.Header("access-control-allow-origin"), kListed);
  EXPECT_EQ(pre.Header("access-control-allow-private-network"), "true");
  EXPECT_EQ(pre.Header("access-control-allow-local-network"), "true");
  EXPECT_NE(pre.Header("access-control-allow-headers").find("Content-Type"), std::string::npos);
  const Reply plain = Request(Port(), http::verb::options, "/hw_proxy/send_text_customer_display",
                              {{"Origin", kListed}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(plain.Header("access-control-allow-private-network"), "") << "only when asked";
}

TEST_F(Web, ATokenFileOthersCanReadIsNotUsed) {
  WriteToken(kToken, 0644);
  StartService();
  const Reply r = Request(Port(), http::verb::get, "/api/status", WithToken());
  EXPECT_EQ(r.status, 401);
  EXPECT_NE(r.Json()["error"]["message"].get<std::string>().find("no token is set up"), std::string::npos) << r.body;
  // Pages of the listed origin on loopback still work.
  EXPECT_EQ(Request(Port(), http::verb::get, "/api/status", FromListed()).status, 200);
}

TEST_F(Web, ConnectionsPerPeerAndMessagesPerSecondAreLimited) {
  AddDisplay("KR412", 54);
  config_.web.maxConnectionsPerPeer = 3;
  config_.web.maxMessagesPerSecond = 5;
  StartService();
  {
    std::vector<std::unique_ptr<HttpClient>> open;
    for (int i = 0; i < 3; ++i) {
      open.push_back(std::make_unique<HttpClient>(Port()));
      ASSERT_EQ(open.back()->Get("/", {}).status, 200);
    }
    HttpClient more(Port());
    const Reply r = more.Get("/");
    EXPECT_EQ(r.status, 429) << r.body;
    EXPECT_EQ(r.Json()["error"]["code"], "too-many-connections");
    EXPECT_EQ(r.Header("retry-after"), "1");
    open.pop_back();
    // Once one has gone another may come.
    EXPECT_TRUE(Eventually([&] { return HttpClient(Port()).Get("/").status == 200; }, int(kWait.count())));
  }

  // Requests on one connection past the rate.
  HttpClient c(Port());
  int answered = 0, limited = 0;
  for (int i = 0; i < 20 && !limited; ++i) {
    const Reply r = c.Get("/api/status", WithToken());
    answered += r.status == 200;
    if (r.status == 429) {
      ++limited;
      EXPECT_EQ(r.Json()["error"]["code"], "rate-limit");
    }
  }
  EXPECT_EQ(limited, 1);
  EXPECT_LE(answered, 6) << "a burst of one second's worth, and what came in meanwhile";

  // On a WebSocket the message past the rate is answered under its id.
  WsClient ws(Port(), FromListed());
  ASSERT_TRUE(ws.Ok()) << ws.Error();
  for (int i = 1; i <= 12; ++i) ws.SendText(json{{"id", i}, {"op", "hello"}}.dump());
  int ok = 0, refused = 0;
  for (int i = 1; i <= 12; ++i) {
    const json m = ws.Read();
    ASSERT_FALSE(m.is_null()) << "answer " << i << " did not come";
    EXPECT_EQ(m["id"], i);
    if (m["ok"] == true) ++ok;
    if (m["ok"] == false) {
      ++refused;
      EXPECT_EQ(m["error"]["code"], "limit") << m;
    }
  }
  EXPECT_GE(refused, 1);
  EXPECT_GE(ok, 4) << "a burst of one second's worth, the handshake included";
  // Refusals count as faulty requests; a good one resets that, so a client
  // that keeps within the rate goes on. Asked no faster than the rate
  // refills, one is answered.
  EXPECT_TRUE(Eventually([&] { return ws.Call({{"op", "hello"}})["ok"] == true; }, int(kWait.count()), 250));
}

TEST_F(Web, AStalledWebSocketClientIsCutOffAndTheOthersGoOn) {
  AddDisplay("KR412", 55);
  config_.maxQueuedEvents = 8;
  config_.web.maxMessagesPerSecond = 100000;
  StartService();
  auto unix = Connect();
  ASSERT_TRUE(Claimed(*unix, "KR412"));
  WsClient reader(Port(), FromListed());
  ASSERT_TRUE(reader.Ok());
  const uint64_t s = reader.Call({{"op", "open"}, {"display", "KR412"}})["session"];

  // The stalled client asks and never reads: the answers fill its socket,
  // then its queue in the service, until it is cut off.
  WsClient stalled(Port(), FromListed());
  ASSERT_TRUE(stalled.Ok());
  int shrink = 1024;
  setsockopt(stalled.Socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &shrink, sizeof shrink);
  const std::string ask = R"({"op":"status"})";
  bool cut = false;
  // However fast the service takes requests in (a sanitizer build is slow),
  // it cuts the client off once answers wait: ask until then, within the
  // generous bound.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (int i = 0; !cut && std::chrono::steady_clock::now() < deadline; ++i) {
    cut = !stalled.SendText(ask);
    if (i % 500 == 0) {
      ASSERT_EQ(reader.Call({{"op", "row"}, {"session", s}, {"row", 0}, {"text", "n " + std::to_string(i)}})["ok"],
                true);
    }
  }
  EXPECT_TRUE(cut) << "the stalled client was never cut off";
  EXPECT_EQ(reader.Call({{"op", "row"}, {"session", s}, {"row", 1}, {"text", "still served"}})["ok"], true);
  EXPECT_EQ(RowBecomes("KR412", 1, Row20("still served")), Row20("still served"));
  EXPECT_TRUE(Eventually([&] { return Clients() == 2; }, int(kWait.count()))) << Clients();
}

TEST_F(Web, FragmentedOversizedAndBinaryFrames) {
  config_.maxRequestBytes = 1024;
  StartService();
  WsClient ws(Port(), FromListed());
  ASSERT_TRUE(ws.Ok());
  // A message in three frames is one request.
  ASSERT_TRUE(ws.SendFragments({R"({"id": 1, )", R"("op": "hel)", R"(lo"})"}));
  const json a = ws.Read();
  EXPECT_EQ(a["id"], 1);
  EXPECT_EQ(a["ok"], true) << a;
  // A binary message is refused, the connection kept.
  ASSERT_TRUE(ws.SendBinary(R"({"id": 2, "op": "hello"})"));
  const json b = ws.Read();
  EXPECT_EQ(b["error"]["code"], "bad-request") << b;
  EXPECT_EQ(ws.Call({{"op", "hello"}})["ok"], true);

  // Past the limit, whole or in small frames: closed with 1009.
  for (const bool fragmented : {false, true}) {
    SCOPED_TRACE(fragmented ? "in frames" : "whole");
    WsClient big(Port(), FromListed());
    ASSERT_TRUE(big.Ok());
    const std::string text = R"({"op": "hello", "client": ")" + std::string(2000, 'x') + "\"}";
    if (fragmented) {
      std::vector<std::string> parts;
      for (size_t i = 0; i < text.size(); i += 100) parts.push_back(text.substr(i, 100));
      big.SendFragments(parts);
    } else {
      big.SendText(text);
    }
    EXPECT_TRUE(big.Read().is_null());
    EXPECT_TRUE(big.Closed());
    EXPECT_EQ(big.CloseCode(), int(websocket::close_code::too_big));
  }
  EXPECT_EQ(ws.Call({{"op", "hello"}})["ok"], true) << "the others are not touched";
}

TEST_F(Web, MalformedJsonIsAnsweredAndTheConnectionKept) {
  config_.maxBadRequests = 5;
  StartService();
  WsClient ws(Port(), FromListed());
  ASSERT_TRUE(ws.Ok());
  for (const std::string line : std::vector<std::string>{"not json", "[1,2,3]", "{\"op\": \"status\"", "{\"op\": 5}",
                                 "{\"id\": {}, \"op\": \"status\"}", "{\"op\": \"dance\"}",
                                 std::string(500, '[') + std::string(500, ']')}) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(ws.SendText(line));
    const json answer = ws.Read();
    EXPECT_EQ(answer["ok"], false) << answer;
    EXPECT_TRUE(answer["error"]["code"] == "bad-request" || answer["error"]["code"] == "unknown-op") << answer;
    EXPECT_EQ(ws.Call({{"op", "hello"}})["ok"], true);
  }
  // Past max_bad_requests in a row the service closes it, saying why.
  for (int i = 0; i < 5; ++i) ws.SendText("nonsense");
  int answers = 0;
  while (!ws.Read().is_null()) ++answers;
  EXPECT_EQ(answers, 5);
  EXPECT_TRUE(ws.Closed());
  EXPECT_EQ(ws.CloseCode(), int(websocket::close_code::policy_error));
  EXPECT_NE(ws.CloseReason().find("faulty requests"), std::string::npos) << ws.CloseReason();

  // A text frame that is not UTF-8 breaks the WebSocket protocol itself:
  // closed with 1007.
  WsClient bad(Port(), FromListed());
  ASSERT_TRUE(bad.Ok());
  bad.SendText("\"\xff\xfe\"");
  EXPECT_TRUE(bad.Read().is_null());
  EXPECT_EQ(bad.CloseCode(), int(websocket::close_code::bad_payload));
}

TEST_F(Web, ManyWebSocketClientsComingAndGoingLeaveNothingBehind) {
  config_.web.maxConnectionsPerPeer = 8;
  config_.maxClients = 8;
  StartService();
  {
    WsClient warm(Port(), FromListed());
    ASSERT_TRUE(warm.Ok());
    warm.Call({{"op", "hello"}});
  }
  ASSERT_TRUE(Eventually([&] { return Clients() == 0; }, int(kWait.count())));
  const size_t fds = OpenDescriptors();
  for (int round = 0; round < 40; ++round) {
    std::vector<std::unique_ptr<WsClient>> group;
    for (int i = 0; i < 8; ++i) {
      group.push_back(std::make_unique<WsClient>(Port(), FromListed()));
      ASSERT_TRUE(group.back()->Ok()) << "round " << round << ": " << group.back()->Error();
      ASSERT_EQ(group.back()->Call({{"op", "hello"}})["ok"], true);
    }
    if (round == 0) {
      // The ninth is past both limits: refused before the handshake.
      WsClient ninth(Port(), FromListed());
      EXPECT_EQ(int(ninth.Response().result_int()), 429) << ninth.Error();
    }
    group.clear();
    ASSERT_TRUE(Eventually([&] { return Clients() == 0; }, int(kWait.count()))) << "round " << round;
  }
  EXPECT_TRUE(Eventually([&] { return Clients() == 0; }, int(kWait.count()))) << Clients();
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= fds; }, int(kWait.count())))
      << OpenDescriptors() << " descriptors, " << fds << " before";
}

TEST_F(Web, TheTechnicianLogsInWithTheTokenAndTheCookieGuardsTheRest) {
  StartService();
  HttpClient c(Port());
  Reply page = c.Get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.Header("content-security-policy").find("default-src 'self'"), std::string::npos);
  EXPECT_NE(page.Header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(page.Header("x-frame-options"), "DENY");
  EXPECT_NE(page.body.find("<title>"), std::string::npos);
  EXPECT_EQ(c.Get("/poledrv-client.js").Header("content-type"), "text/javascript; charset=utf-8");

  const Headers own = FromOwnPage();
  Reply wrong = c.Post("/api/login", R"({"token": "guess"})", own);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.Header("set-cookie"), "");
  HttpClient form(Port());
  EXPECT_EQ(form.Send(http::verb::post, "/api/login", own, "token=" + kToken, "application/x-www-form-urlencoded").status,
            415)
      << "no form on any page can log in";
  Reply login = c.Post("/api/login", json{{"token", kToken}}.dump(), own);
  EXPECT_EQ(login.status, 204) << login.body;
  const std::string set = login.Header("set-cookie");
  for (const char* attribute : {"HttpOnly", "SameSite=Strict", "Path=/", "Max-Age=43200"}) {
    EXPECT_NE(set.find(attribute), std::string::npos) << set;
  }
  const std::string cookie = set.substr(0, set.find(';'));
  EXPECT_EQ(cookie.find(kToken), std::string::npos) << "the cookie holds no token";

  Headers withCookie = own;
  withCookie.push_back({"Cookie", cookie});
  WsClient technician(Port(), withCookie);
  EXPECT_TRUE(technician.Ok()) << technician.Error();
  EXPECT_EQ(technician.Call({{"op", "watch"}})["ok"], true);
  EXPECT_EQ(c.Get("/api/status", {{"Cookie", cookie}}).status, 200) << "a navigation may read";
  // Another page on this address is the same site and brings the cookie
  // along: it does not count there.
  WsClient other(Port(), {{"Origin", "http://127.0.0.1:9000"}, {"Cookie", cookie}});
  EXPECT_TRUE(other.Ok()) << "a listed page is let in by its origin";
  HttpClient forged(Port());
  EXPECT_EQ(forged.Post("/api/displays/A/clear", "{}", {{"Cookie", cookie}}).status, 401)
      << "a post with the cookie but without Origin";

  HttpClient out(Port());
  const Reply logout = out.Post("/api/logout", "{}", own);
  EXPECT_EQ(logout.status, 204);
  EXPECT_NE(logout.Header("set-cookie").find("Max-Age=0"), std::string::npos);
}

TEST_F(Web, OriginsListedOnReloadAreLetInAtOnce) {
  StartService();
  const Headers later = {{"Origin", "http://localhost:8080"}};
  EXPECT_EQ(Request(Port(), http::verb::get, "/api/status", later).status, 403);
  poledrvd::Config fresh = config_;
  fresh.web.allowedOrigins.push_back("http://localhost:8080");
  fresh.web.port = 1;  // takes effect at the next start only
  OnLoop([&] {
    service_->Reload(fresh);
    web_->Reload(fresh);
    return 0;
  });
  EXPECT_EQ(Request(Port(), http::verb::get, "/api/status", later).status, 200);
}

// A self-signed certificate for localhost and 127.0.0.1, made with
// OpenSSL for the case.
void MakeCertificate(const std::string& certificate, const std::string& key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  ASSERT_NE(pkey, nullptr);
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, pkey);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  X509_add_ext(x, san, -1);
  X509_EXTENSION_free(san);
  X509_sign(x, pkey, EVP_sha256());
  FILE* f = std::fopen(certificate.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key.c_str(), "w");
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

TEST_F(Web, UnderTlsTheServiceAnswersHttpsOnly) {
  config_.web.tlsCertificate = dir_ + "/cert.pem";
  config_.web.tlsKey = dir_ + "/key.pem";
  MakeCertificate(config_.web.tlsCertificate, config_.web.tlsKey);
  StartService();

  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.load_verify_file(config_.web.tlsCertificate);
  tls.set_verify_mode(asio::ssl::verify_peer);
  tls.set_verify_callback(asio::ssl::host_name_verification("localhost"));
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
  SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
  bool done = false;
  beast::error_code result;
  beast::get_lowest_layer(stream).async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), Port()),
                                                [&](beast::error_code ec) {
                                                  result = ec;
                                                  done = true;
                                                });
  ASSERT_TRUE(RunUntil(io, done) && !result) << result.message();
  done = false;
  stream.async_handshake(asio::ssl::stream_base::client, [&](beast::error_code ec) {
    result = ec;
    done = true;
  });
  ASSERT_TRUE(RunUntil(io, done) && !result) << "TLS handshake: " << result.message();
  http::request<http::string_body> request(http::verb::get, "/api/status", 11);
  request.set(http::field::host, "localhost:" + std::to_string(Port()));
  request.set(http::field::authorization, kBearer);
  done = false;
  http::async_write(stream, request, [&](beast::error_code ec, size_t) {
    result = ec;
    done = true;
  });
  ASSERT_TRUE(RunUntil(io, done) && !result);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  done = false;
  http::async_read(stream, buffer, response, [&](beast::error_code ec, size_t) {
    result = ec;
    done = true;
  });
  ASSERT_TRUE(RunUntil(io, done) && !result) << result.message();
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_NE(response.body().find("\"displays\""), std::string::npos);

  // Plain HTTP on the TLS port gets no answer it could take for one.
  const Reply plain = Request(Port(), http::verb::get, "/api/status", WithToken());
  EXPECT_EQ(plain.status, 0) << plain.body;
}

TEST_F(Web, BeyondLoopbackEvenAListedPageNeedsTheToken) {
  config_.web.listen = {"0.0.0.0"};
  config_.web.allowRemoteWithoutTls = true;
  StartService();
  EXPECT_EQ(Request(Port(), http::verb::get, "/api/status", FromListed()).status, 401);
  Headers both = FromListed();
  both.push_back({"Authorization", kBearer});
  EXPECT_EQ(Request(Port(), http::verb::get, "/api/status", both).status, 200);
  WsClient ws(Port(), FromListed());
  EXPECT_EQ(int(ws.Response().result_int()), 401);
}

}  // namespace
