// Clients sharing a simulated display through the service in-process: the
// higher priority's screen is shown, the lower one's comes back when it
// leaves, the idle screen when none is left; every session hears the
// display's power events; and the screen is drawn again when the display
// comes back from being switched off or unplugged.
#include "rfc2217_server.h"
#include "serial/serial_namespace.h"
#include "service_fixture.h"

namespace {

using namespace servicetest;

class Sharing : public ServiceTest {};

TEST_F(Sharing, HigherPriorityShownLowerBackWhenItLeavesIdleWhenNone) {
  AddDisplay("KR412", 21);
  config_.displays[0].idleRows = {"Welcome"};
  StartService();
  auto pos = Connect();
  ASSERT_TRUE(Claimed(*pos, "KR412"));
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("Welcome")), Row20("Welcome"));

  auto ads = Connect();
  const json a = ads->Must({{"op", "open"}, {"display", "KR412"}, {"priority", "background"}});
  EXPECT_EQ(a["rows"], 2);
  EXPECT_EQ(a["columns"], 20);
  const uint64_t adSession = a["session"];
  ads->Must({{"op", "row"}, {"session", adSession}, {"row", 0}, {"text", "Fresh bread daily"}});
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("Fresh bread daily")), Row20("Fresh bread daily"));

  const json p = pos->Must({{"op", "open"}, {"display", "KR412"}, {"priority", "foreground"}});
  const uint64_t posSession = p["session"];
  pos->Must({{"op", "row"}, {"session", posSession}, {"row", 1}, {"text", "Coffee          2.50"}});
  EXPECT_EQ(RowBecomes("KR412", 1, "Coffee          2.50"), "Coffee          2.50");
  EXPECT_EQ(sims_["KR412"]->RowText(0), Row20("")) << "the whole screen is the foreground session's";
  EXPECT_EQ(EventOf(*ads, "visible"), (json{{"event", "visible"}, {"session", adSession}, {"visible", true}}));
  EXPECT_EQ(EventOf(*ads, "visible"), (json{{"event", "visible"}, {"session", adSession}, {"visible", false}}));

  // The hidden session keeps working on its own screen.
  ads->Must({{"op", "text"}, {"session", adSession}, {"row", 1}, {"column", 15}, {"text", "1.99"}});
  const json hidden = ads->Must({{"op", "session"}, {"session", adSession}});
  EXPECT_EQ(hidden["visible"], false);
  EXPECT_EQ(hidden["screen"], (json{Row20("Fresh bread daily"), Row20("               1.99")}));
  EXPECT_EQ(sims_["KR412"]->RowText(1), "Coffee          2.50");

  // The point-of-sale application leaves (it just disconnects): the
  // advertisement is back, both rows of it.
  pos.reset();
  EXPECT_EQ(RowBecomes("KR412", 1, Row20("               1.99")), Row20("               1.99"));
  EXPECT_EQ(sims_["KR412"]->RowText(0), Row20("Fresh bread daily"));
  EXPECT_EQ(EventOf(*ads, "visible")["visible"], true);

  ads->Must({{"op", "close"}, {"session", adSession}});
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("Welcome")), Row20("Welcome"));
  // The rows go out one after the other: the second may still be on the line.
  EXPECT_EQ(RowBecomes("KR412", 1, Row20("")), Row20(""));
  const json status = ads->Must({{"op", "status"}});
  EXPECT_TRUE(status["displays"][0]["sessions"].empty());
}

TEST_F(Sharing, UnicodeTextGetsACharacterSetThatShowsIt) {
  AddDisplay("KR412", 22);
  StartService();
  auto c = Connect();
  ASSERT_TRUE(Claimed(*c, "KR412"));
  const uint64_t s = c->Must({{"op", "open"}, {"display", "KR412"}})["session"];
  // The euro sign is not in the first table (437); the service picks a
  // table that has it, and the display shows it.
  c->Must({{"op", "row"}, {"session", s}, {"row", 0}, {"text", "Total 3,20 €"}});
  const std::string euro = "Total 3,20 €" + std::string(8, ' ');
  EXPECT_EQ(RowBecomes("KR412", 0, euro), euro);
  const json d = c->Must({{"op", "displays"}})["displays"][0];
  EXPECT_NE(d["characterSet"], 437);
  // A character set the display does not have is refused, with the list.
  const json refused = c->Call({{"op", "open"}, {"display", "KR412"}, {"characterSet", 1}});
  EXPECT_EQ(refused["error"]["code"], "bad-request");
  EXPECT_NE(refused["error"]["message"].get<std::string>().find("437"), std::string::npos) << refused;
}

TEST_F(Sharing, PowerEventsReachEverySessionAndTheScreenIsDrawnAgain) {
  auto& sim = AddDisplay("KR412", 23);
  StartService();
  auto a = Connect();
  auto b = Connect();
  ASSERT_TRUE(Claimed(*a, "KR412"));
  const uint64_t sa = a->Must({{"op", "open"}, {"display", "KR412"}, {"priority", 20}})["session"];
  const uint64_t sb = b->Must({{"op", "open"}, {"display", "KR412"}, {"priority", 80}})["session"];
  b->Must({{"op", "row"}, {"session", sb}, {"row", 0}, {"text", "Please insert card"}});
  ASSERT_EQ(RowBecomes("KR412", 0, Row20("Please insert card")), Row20("Please insert card"));

  sim.PowerOff();
  for (auto* c : {a.get(), b.get()}) {
    const json e = EventOf(*c, "power");
    EXPECT_EQ(e["status"], 2002) << e;
    EXPECT_EQ(e["display"], "KR412");
    EXPECT_EQ(e["session"], c == a.get() ? sa : sb);
  }
  sim.PowerOn();  // the display comes back blank
  for (auto* c : {a.get(), b.get()}) EXPECT_EQ(EventOf(*c, "power")["status"], 2001);
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("Please insert card")), Row20("Please insert card"));

  sim.Unplug();
  for (auto* c : {a.get(), b.get()}) EXPECT_EQ(EventOf(*c, "power")["status"], 2003);
  // Meanwhile the session goes on; what it writes is shown once the display is back.
  b->Must({{"op", "row"}, {"session", sb}, {"row", 1}, {"text", "Thank you"}});
  sim.Replug();
  for (auto* c : {a.get(), b.get()}) EXPECT_EQ(EventOf(*c, "power")["status"], 2001);
  EXPECT_EQ(RowBecomes("KR412", 1, Row20("Thank you")), Row20("Thank you"));
  EXPECT_EQ(sim.RowText(0), Row20("Please insert card"));
  EXPECT_EQ(b->Must({{"op", "session"}, {"session", sb}})["power"], 2001);
}

TEST_F(Sharing, ANetworkDisplaysServerRestartsAndTheScreenComesBack) {
  // The display behind a serial server on the loopback (RFC 2217), its COM
  // port mapped to the server's address.
  polesim::PtyOptions options;
  options.stateDir = dir_ + "/net";
  auto sim = std::make_unique<polesim::PtyDisplay>(polesim::DefaultSettings(polesim::Model::KR412), options);
  auto server = std::make_unique<polesim::Rfc2217Server>(*sim, 0);
  const int port = server->Port();
  ASSERT_EQ(host::MapComPort(26, server->Url()), host::ERROR_SUCCESS);
  WriteDevice("NET", "POLEDRV.POSLDisplay.1", {{"DeviceModel", "KR412"}, {"Port", "COM26"}, {"BaudRate", "9600"}});
  poledrvd::DisplayConfig d;
  d.name = "NET";
  config_.displays.push_back(d);
  StartService();
  auto c = Connect();
  ASSERT_TRUE(Claimed(*c, "NET"));
  const uint64_t s = c->Must({{"op", "open"}, {"display", "NET"}})["session"];
  c->Must({{"op", "row"}, {"session", s}, {"row", 0}, {"text", "Over the network"}});
  const auto shows = [&](const std::string& text) {
    return sim->WaitUntil([&](const polesim::Display& d) { return d.RowText(0) == text; }, int(kWait.count()));
  };
  ASSERT_TRUE(shows(Row20("Over the network")));

  server.reset();  // the server goes away
  EXPECT_EQ(EventOf(*c, "power")["status"], 2003);
  // While it is away the display is reset, as a restarted server's port
  // would be after a power cut.
  sim->Change([](polesim::Display& d) { d.PowerOnReset(); });
  ASSERT_TRUE(shows(Row20("")));
  server = std::make_unique<polesim::Rfc2217Server>(*sim, port);
  EXPECT_EQ(EventOf(*c, "power")["status"], 2001);
  EXPECT_TRUE(shows(Row20("Over the network"))) << sim->RowText(0);
  EXPECT_EQ(c->Must({{"op", "session"}, {"session", s}})["visible"], true);
  StopService();
  server.reset();
}

TEST_F(Sharing, BlinkMarqueeAndBrightness) {
  auto& sim = AddDisplay("KR412", 24);
  StartService();
  auto c = Connect();
  ASSERT_TRUE(Claimed(*c, "KR412"));
  const uint64_t s = c->Must({{"op", "open"}, {"display", "KR412"}})["session"];
  const auto brightness = [&] { return sim.Inspect([](const polesim::Display& d) { return d.Brightness(); }); };
  const int full = brightness();
  c->Must({{"op", "brightness"}, {"session", s}, {"level", 25}});
  c->Must({{"op", "marquee"}, {"session", s}, {"row", 1}, {"text", "Sale"}, {"stepMs", 50}});
  // The marquee row moves by itself: "Sale" reaches the left edge.
  EXPECT_EQ(RowBecomes("KR412", 1, Row20("Sale")), Row20("Sale"));
  EXPECT_TRUE(Eventually([&] { return brightness() != full; })) << "the display stayed at " << full;
  c->Must({{"op", "marquee"}, {"session", s}, {"row", 1}, {"text", ""}});
  c->Must({{"op", "blink"}, {"session", s}, {"row", 0}, {"on", true}});
  c->Must({{"op", "row"}, {"session", s}, {"row", 0}, {"text", "Blinking"}});
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("Blinking")), Row20("Blinking"));
}

TEST_F(Sharing, RequestsThatCannotBeDoneAreAnsweredWithTheirReason) {
  AddDisplay("KR412", 25);
  config_.maxSessionsPerClient = 1;
  StartService();
  auto c = Connect();
  ASSERT_TRUE(Claimed(*c, "KR412"));
  const struct {
    json request;
    const char* code;
    const char* message;
  } cases[] = {
      {{{"op", "open"}, {"display", "KR999"}}, "no-display",
       "the service does not serve a display \"KR999\" (it serves KR412)"},
      {{{"op", "open"}, {"display", "KR412"}, {"priority", 101}}, "bad-request",
       "priority must be a whole number from 0 to 100"},
      {{{"op", "open"}, {"display", "KR412"}, {"priority", "urgent"}}, "bad-request",
       "priority must be a whole number from 0 to 100"},
      {{{"op", "open"}}, "bad-request", "the request needs display"},
      {{{"op", "row"}, {"session", 99}, {"row", 0}, {"text", "x"}}, "no-session",
       "there is no session 99 on this connection"},
      {{{"op", "row"}, {"row", 0}}, "bad-request", "the request needs session: the number open answered"},
      {{{"op", "fly"}}, "unknown-op", "there is no operation \"fly\""},
      {{{"id", 1}}, "bad-request", "the request needs op"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.request.dump());
    const json answer = c->Call(k.request);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"]["code"], k.code);
    EXPECT_EQ(answer["error"]["message"], k.message);
  }
  const uint64_t s = c->Must({{"op", "open"}, {"display", "KR412"}})["session"];
  const json limit = c->Call({{"op", "open"}, {"display", "KR412"}});
  EXPECT_EQ(limit["error"]["code"], "limit");
  const json outside = c->Call({{"op", "text"}, {"session", s}, {"row", 0}, {"column", 20}, {"text", "x"}});
  EXPECT_EQ(outside["error"]["message"], "column must be a whole number from 0 to 19");
  // Another connection cannot reach this one's session.
  auto other = Connect();
  EXPECT_EQ(other->Call({{"op", "clear"}, {"session", s}})["error"]["code"], "no-session");
}

}  // namespace
