// The technician's check through the service: run by the display's holder
// on the claim the service keeps, answered over the socket with the check's
// findings, which then join the display's findings. A display switched off
// and one that cannot be claimed are found out; the clients' screen stays
// theirs unless the test pattern is asked for, and comes back after it.
#include "service_fixture.h"

namespace servicetest {
namespace {

class Check : public ServiceTest {
 protected:
  // The check's answer: it takes a few seconds, longer on a display that
  // does not answer (each other line speed is tried).
  json RunCheck(poledrvd::ServiceConnection& c, json request) {
    request["op"] = "check";
    return c.Call(std::move(request), 3 * kWait);
  }
  // The finding of the check about `topic`; null when there is none.
  static json FindingOf(const json& answer, const std::string& topic) {
    for (const json& f : answer["findings"]) {
      if (f["topic"] == topic) return f;
    }
    return nullptr;
  }
};

TEST_F(Check, AHeldDisplayIsCheckedOnTheServicesClaimAndItsScreenKept) {
  AddDisplay("KR412", 61);
  StartService();
  auto c = Connect();
  ASSERT_TRUE(Claimed(*c, "KR412"));
  const uint64_t s = c->Must({{"op", "open"}, {"display", "KR412"}})["session"];
  c->Must({{"op", "row"}, {"session", s}, {"row", 0}, {"text", "Total 4.20"}});
  ASSERT_EQ(RowBecomes("KR412", 0, Row20("Total 4.20")), Row20("Total 4.20"));

  const json answer = RunCheck(*c, {{"display", "KR412"}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["display"], "KR412");
  EXPECT_EQ(answer["verdict"], "works") << answer.dump();
  EXPECT_EQ(answer["exitCode"], 0);
  EXPECT_EQ(answer["result"], "the display works: it answered at its configured speed and is powered");
  EXPECT_EQ(answer["claim"]["claimed"], true);
  const json id = FindingOf(answer, "identification");
  EXPECT_EQ(id["level"], "ok") << answer.dump();
  EXPECT_NE(id["text"].get<std::string>().find("KR412, firmware "), std::string::npos) << id.dump();
  EXPECT_NE(answer["identification"]["description"].get<std::string>().find("KR412"), std::string::npos);
  // The service's own claim is no other program holding the port.
  EXPECT_EQ(FindingOf(answer, "port")["level"], "ok") << answer.dump();
  EXPECT_EQ(FindingOf(answer, "power")["level"], "ok") << answer.dump();
  EXPECT_TRUE(FindingOf(answer, "pattern").is_null()) << "no pattern was asked for";
  EXPECT_EQ(sims_.at("KR412")->RowText(0), Row20("Total 4.20"));

  // The session was never interrupted.
  c->Must({{"op", "row"}, {"session", s}, {"row", 0}, {"text", "Total 5.00"}});
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("Total 5.00")), Row20("Total 5.00"));
  // The findings of the display now carry the check's.
  const json findings = c->Must({{"op", "findings"}})["findings"];
  bool result = false;
  for (const json& f : findings) {
    if (f["source"] == "check" && f["text"] == "result: " + answer["result"].get<std::string>()) {
      result = f["level"] == "ok" && f["time"].is_number() && f["display"] == "KR412";
    }
  }
  EXPECT_TRUE(result) << findings.dump();
}

TEST_F(Check, ThePatternAskedForIsShownThenTheClientsScreenComesBack) {
  AddDisplay("KR412", 62);
  StartService();
  auto c = Connect();
  ASSERT_TRUE(Claimed(*c, "KR412"));
  const uint64_t s = c->Must({{"op", "open"}, {"display", "KR412"}})["session"];
  c->Must({{"op", "row"}, {"session", s}, {"row", 1}, {"text", "Welcome"}});
  ASSERT_EQ(RowBecomes("KR412", 1, Row20("Welcome")), Row20("Welcome"));
  // Sent without waiting: the pattern is on the glass while the check holds it.
  c->SendRaw(json{{"id", "chk"}, {"op", "check"}, {"display", "KR412"}, {"pattern", true}}.dump() + "\n");
  EXPECT_EQ(RowBecomes("KR412", 1, "ABCDEFGHIJKLMNOPQRST"), "ABCDEFGHIJKLMNOPQRST");
  json answer;
  const auto deadline = std::chrono::steady_clock::now() + 3 * kWait;
  while (answer.is_null() && std::chrono::steady_clock::now() < deadline) {
    const json m = c->NextMessage(100ms);
    if (!m.is_null() && m.value("id", json()) == "chk") answer = m;
  }
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["pattern"]["shown"], true);
  EXPECT_EQ(FindingOf(answer, "characters")["text"].get<std::string>().find("code page "), 0u) << answer.dump();
  EXPECT_EQ(RowBecomes("KR412", 1, Row20("Welcome")), Row20("Welcome"));
}

TEST_F(Check, ADisplaySwitchedOffIsReported) {
  auto& sim = AddDisplay("KR412", 63);
  StartService();
  auto c = Connect();
  ASSERT_TRUE(Claimed(*c, "KR412"));
  const uint64_t s = c->Must({{"op", "open"}, {"display", "KR412"}})["session"];
  sim.PowerOff();
  ASSERT_EQ(EventOf(*c, "power")["status"], 2002);
  const json answer = RunCheck(*c, {{"display", "KR412"}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["verdict"], "does not work") << answer.dump();
  EXPECT_EQ(answer["exitCode"], 1);
  const json power = FindingOf(answer, "power");
  EXPECT_EQ(power["level"], "problem") << answer.dump();
  EXPECT_EQ(power["text"].get<std::string>().rfind("switched off or unpowered", 0), 0u) << power.dump();
  EXPECT_EQ(FindingOf(answer, "identification")["level"], "problem") << answer.dump();
  // Back on, the session's screen is drawn again.
  c->Must({{"op", "row"}, {"session", s}, {"row", 0}, {"text", "Back"}});
  sim.PowerOn();
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("Back")), Row20("Back"));
}

TEST_F(Check, ADisplayThatCannotBeClaimedIsCheckedWithAClaimOfItsOwn) {
  // Its port was never mapped: the service keeps trying to claim it.
  WriteDevice("KR412", "POLEDRV.POSLDisplay.1", {{"DeviceModel", "KR412"}, {"Port", "COM97"}, {"BaudRate", "9600"}});
  poledrvd::DisplayConfig d;
  d.name = "KR412";
  config_.displays.push_back(d);
  StartService();
  auto c = Connect();
  const json answer = RunCheck(*c, {{"display", "KR412"}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["verdict"], "not reached") << answer.dump();
  EXPECT_EQ(answer["exitCode"], 3);
  EXPECT_EQ(FindingOf(answer, "port")["level"], "problem") << answer.dump();
  EXPECT_NE(FindingOf(answer, "port")["text"].get<std::string>().find("COM97"), std::string::npos);
}

TEST_F(Check, RequestsThatCannotBeCheckedAreAnsweredWithTheirReason) {
  AddDisplay("KR412", 64);
  StartService();
  auto c = Connect();
  const struct {
    json request;
    const char* code;
    const char* message;
  } cases[] = {
      {{{"op", "check"}}, "bad-request", "the request needs display"},
      {{{"op", "check"}, {"display", "KR999"}}, "no-display", "the service does not serve a display \"KR999\""},
      {{{"op", "check"}, {"display", "KR412"}, {"pattern", "yes"}}, "bad-request", "pattern must be true or false"},
      {{{"op", "check"}, {"display", "KR412"}, {"text", ""}}, "bad-request", "text must have 1 to 256 bytes"},
      {{{"op", "check"}, {"display", "KR412"}, {"text", std::string(257, 'x')}}, "bad-request",
       "text must have 1 to 256 bytes"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.request.dump());
    const json answer = c->Call(k.request);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"]["code"], k.code);
    EXPECT_EQ(answer["error"]["message"], k.message);
  }
}

}  // namespace
}  // namespace servicetest
