// A display on a network port, end to end: the service object claims and
// drives a simulated display through ser2net (the real peer) and through
// the simulator's own RFC 2217 server, and sees a server restart as an
// unplug and replug. Failures to reach a server fail the claim in bounded
// time with the extended code of their cause.
//
// These tests wait in real time for the monitor's 200 ms passes.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "claim_test_support.h"
#include "core/opos.h"
#include "firmware/isp.h"
#include "rfc2217_server.h"
#include "ser2net_front.h"
#include "serial/serial_namespace.h"
#include "platform/serial/network_test_support.h"
#include "service_object/display/display_test_support.h"

namespace claimtest {
namespace {

using displaytest::Bstr;
using polesim::DefaultSettings;
using polesim::Model;

using nettest::kFailureBoundS;

constexpr int kCom = 17;
const std::string kForty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

enum class Server { Ser2net, Simulator };

std::string ServerName(const ::testing::TestParamInfo<Server>& info) {
  return info.param == Server::Ser2net ? "Ser2net" : "Simulator";
}

class NetworkDisplayTest : public ClaimFixture, public ::testing::WithParamInterface<Server> {
 protected:
  void SetUp() override {
    ClaimFixture::SetUp();
    if (GetParam() == Server::Ser2net) {
      ASSERT_TRUE(polesim::Ser2netFront::Available()) << "ser2net is not installed: ./run deps installs it";
    }
  }
  void TearDown() override {
    DropDisplay();
    ser2net_.reset();
    simulatorServer_.reset();
    ClaimFixture::TearDown();
  }

  // A display on a pty without a COM name of its own, served by the test's
  // server, and COM17 mapped to the server's address.
  void Serve(const polesim::Settings& settings) {
    StartDisplay(settings, 0);
    if (GetParam() == Server::Ser2net) {
      ser2net_ = std::make_unique<polesim::Ser2netFront>(Sim().DevicePath(), dir_);
      url_ = ser2net_->Url();
    } else {
      simulatorServer_ = std::make_unique<polesim::Rfc2217Server>(Sim(), 0);
      url_ = simulatorServer_->Url();
    }
    ASSERT_EQ(host::MapComPort(kCom, url_), host::ERROR_SUCCESS);
  }

  void ClaimNetworkDisplay(Model model, const std::string& baud = "19200") {
    // The simulated display works at the speed it is set to, as a real one.
    polesim::Settings settings = DefaultSettings(model);
    settings.baud = std::stoi(baud);
    ASSERT_NO_FATAL_FAILURE(Serve(settings));
    device_ = std::string(polesim::ModelName(model));
    WriteSerialKey(device_, kCom, baud);
    NewDisplay();
    ASSERT_EQ(Open(host::Utf8ToUtf16(device_), &sink_), opos::OPOS_SUCCESS);
    ASSERT_EQ(Claim(), opos::OPOS_SUCCESS) << "extended " << Display().ResultCodeExtended;
    ASSERT_EQ(Display().SetPropertyNumber(opos::PIDX_DeviceEnabled, 1), opos::OPOS_SUCCESS);
  }

  void StopServer() {
    if (ser2net_) {
      ser2net_->Stop();
    } else {
      serverPort_ = simulatorServer_->Port();
      simulatorServer_.reset();
    }
  }
  void StartServer() {
    if (ser2net_) {
      ser2net_->Start();
    } else {
      simulatorServer_ = std::make_unique<polesim::Rfc2217Server>(Sim(), serverPort_);
    }
  }

  // ser2net reports the modem lines of the device it serves, and a
  // pseudo-terminal has none: behind it the display reads as switched off,
  // as on a cable without DSR and CTS. The simulator's server reports the
  // display's power.
  int32_t PowerWhenOn() const { return GetParam() == Server::Ser2net ? opos::OPOS_PS_OFF : opos::OPOS_PS_ONLINE; }

  int32_t Show(const std::string& text, int32_t attribute = 0) {
    Bstr data(host::Utf8ToUtf16(text));
    int32_t rc = -1;
    Display().DisplayText(data, attribute, &rc);
    return rc;
  }
  int32_t ShowIn(int32_t characterSet, std::u16string_view text) {
    int32_t rc = -1;
    Display().ClearText(&rc);
    Display().SetPropertyNumber(opos::PIDXDisp_CharacterSet, characterSet);
    Bstr data(text);
    Display().DisplayText(data, 0, &rc);
    return rc;
  }
  ::testing::AssertionResult RowBecomes(int row, const std::string& expected, int timeoutMs = 10000) {
    const bool shown = Sim().WaitUntil(
        [&](const polesim::Display& d) { return d.RowText(row).compare(0, expected.size(), expected) == 0; },
        timeoutMs);
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "screen:\n" << Sim().Render();
  }

  EventSink sink_;
  std::string device_;
  std::string url_;
  int serverPort_ = 0;
  std::unique_ptr<polesim::Ser2netFront> ser2net_;
  std::unique_ptr<polesim::Rfc2217Server> simulatorServer_;
};

TEST_P(NetworkDisplayTest, ClaimTextMarqueeAndCharacterSets) {
  // The KR517 lists its character tables in a dialogue that waits for the
  // host's acknowledgement after each: a claim of many round trips.
  ASSERT_NO_FATAL_FAILURE(ClaimNetworkDisplay(Model::KR517));
  EXPECT_EQ(Display().firmwareVersion, 226001);
  EXPECT_GT(Display().codePageTable[1].codePage, 0) << TableText(Display().codePageTable);

  ASSERT_EQ(Show("Over the network"), opos::OPOS_SUCCESS);
  EXPECT_TRUE(RowBecomes(0, "Over the network"));

  ASSERT_EQ(Display().SetPropertyNumber(opos::PIDXDisp_MapCharacterSet, 1), opos::OPOS_SUCCESS);
  ASSERT_EQ(ShowIn(1252, u"Caf\u00E9 \u20AC5"), opos::OPOS_SUCCESS);
  EXPECT_TRUE(RowBecomes(0, "Café €5"));
  ASSERT_EQ(ShowIn(866, u"\u041F\u0440\u0438\u0432\u0435\u0442"), opos::OPOS_SUCCESS);
  EXPECT_TRUE(RowBecomes(0, "Привет"));
  ASSERT_EQ(ShowIn(437, u"Total"), opos::OPOS_SUCCESS);
  EXPECT_TRUE(RowBecomes(0, "Total"));

  // A software marquee: its steps travel as frames over the network.
  int32_t rc = -1;
  Display().ClearText(&rc);
  Display().CreateWindow(0, 0, 1, 20, 1, 40, &rc);
  ASSERT_EQ(rc, opos::OPOS_SUCCESS);
  ASSERT_EQ(Show(kForty), opos::OPOS_SUCCESS);
  ASSERT_EQ(Display().SetPropertyNumber(opos::PIDXDisp_MarqueeUnitWait, 100), opos::OPOS_SUCCESS);
  ASSERT_EQ(Display().SetPropertyNumber(opos::PIDXDisp_MarqueeType, 3), opos::OPOS_SUCCESS);
  const std::string strip = std::string(20, ' ') + kForty;
  EXPECT_TRUE(RowBecomes(0, strip.substr(3, 20), 20000));
  EXPECT_TRUE(RowBecomes(0, strip.substr(6, 20), 20000));
}

TEST_P(NetworkDisplayTest, PowerOffAndOn) {
  ASSERT_NO_FATAL_FAILURE(ClaimNetworkDisplay(Model::KR412));
  const int32_t on = PowerWhenOn();
  // A first pass that finds the lines off reports it.
  const std::vector<int32_t> first = on == opos::OPOS_PS_ONLINE ? std::vector<int32_t>{}
                                                               : std::vector<int32_t>{opos::OPOS_PS_OFF};
  ASSERT_TRUE(Eventually([&] { return Display().PowerState == on; }));
  ASSERT_TRUE(EventsBecome(sink_, first));

  Sim().PowerOff();
  std::vector<int32_t> expected = first;
  if (GetParam() == Server::Simulator) {
    expected.push_back(opos::OPOS_PS_OFF);
    ASSERT_TRUE(EventsBecome(sink_, expected));
  }
  // Switched off, the display takes nothing in.
  ASSERT_EQ(Show("while off"), opos::OPOS_SUCCESS);
  Sim().WaitIdle(100);
  EXPECT_EQ(Sim().RowText(0).find("while off"), std::string::npos);

  Sim().PowerOn();
  if (GetParam() == Server::Simulator) {
    expected.push_back(opos::OPOS_PS_ONLINE);
    ASSERT_TRUE(EventsBecome(sink_, expected));
  }
  int32_t rc = -1;
  Display().ClearText(&rc);
  ASSERT_EQ(Show("back on"), opos::OPOS_SUCCESS);
  EXPECT_TRUE(RowBecomes(0, "back on"));
  EXPECT_EQ(sink_.Statuses(), expected);
}

TEST_P(NetworkDisplayTest, AServerRestartIsAnUnplugAndAReplug) {
  ASSERT_NO_FATAL_FAILURE(ClaimNetworkDisplay(Model::KR412, "19200"));
  const int32_t on = PowerWhenOn();
  ASSERT_TRUE(Eventually([&] { return Display().PowerState == on; }));
  std::vector<int32_t> expected = sink_.Statuses();

  StopServer();
  expected.push_back(opos::OPOS_PS_OFFLINE);
  ASSERT_TRUE(EventsBecome(sink_, expected));
  EXPECT_EQ(Display().PowerState, opos::OPOS_PS_OFFLINE);
  EXPECT_FALSE(Display().commPort.IsOpen());
  // While it is down the monitor keeps trying, and a write goes nowhere,
  // as with an unplugged port.
  const size_t before = Sim().BytesReceived();
  Show("nobody listens");
  ASSERT_TRUE(PassesGo());
  EXPECT_EQ(Sim().BytesReceived(), before);
  EXPECT_EQ(sink_.Statuses(), expected) << "no event while it stays down";

  StartServer();
  expected.push_back(on);
  ASSERT_TRUE(EventsBecome(sink_, expected));
  EXPECT_EQ(Display().PowerState, on);
  ASSERT_TRUE(Display().commPort.IsOpen());
  // Reopened at the claimed settings.
  if (GetParam() == Server::Simulator) {
    EXPECT_EQ(simulatorServer_->LastLine().baud, 19200u);
  } else {
    const int fd = open(Sim().PtyPath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    close(fd);
  }
  // And the display works again.
  ASSERT_EQ(Show(" after the restart"), opos::OPOS_SUCCESS);
  EXPECT_TRUE(RowBecomes(0, "nobody listens after"));
}

TEST_P(NetworkDisplayTest, AnUnpluggedDisplayBehindTheServerIsOfflineUntilReplugged) {
  ASSERT_NO_FATAL_FAILURE(ClaimNetworkDisplay(Model::KR412));
  const int32_t on = PowerWhenOn();
  ASSERT_TRUE(Eventually([&] { return Display().PowerState == on; }));
  std::vector<int32_t> expected = sink_.Statuses();
  Sim().Unplug();
  expected.push_back(opos::OPOS_PS_OFFLINE);
  ASSERT_TRUE(EventsBecome(sink_, expected));
  Sim().Replug();
  expected.push_back(on);
  ASSERT_TRUE(EventsBecome(sink_, expected));
  ASSERT_EQ(Show("replugged"), opos::OPOS_SUCCESS);
  EXPECT_TRUE(RowBecomes(0, "replugged"));
}

// The page protocol closes the port and opens it again at its own rates; on
// a network port each is a new connection with its own line settings. A
// display that does not answer the update ends it at the entry command.
TEST_P(NetworkDisplayTest, AFirmwareUpdateReopensThePortAtItsRates) {
  // The display works at the claimed 19200, so that the claim talks to it.
  polesim::Settings settings = DefaultSettings(Model::KRM517);
  settings.baud = 19200;
  settings.answers[static_cast<int>(polesim::Answer::FirmwareUpdate)] = false;
  ASSERT_NO_FATAL_FAILURE(Serve(settings));
  WriteSerialKey("KRM517", kCom, "19200", {{"DeviceModel", "KRM517"}});
  NewDisplay();
  ASSERT_EQ(Open(u"KRM517", &sink_), opos::OPOS_SUCCESS);
  ASSERT_EQ(Claim(), opos::OPOS_SUCCESS);
  Sim().WaitIdle();

  const std::string image = dir_ + "/image.bin";
  std::ofstream(image, std::ios::binary) << std::string(poledrv::kPageImageBytes, '\x5A');
  const size_t before = Sim().BytesReceived();
  Bstr path(host::Utf8ToUtf16(image));
  int32_t rc = -1;
  Display().UpdateFirmware(path, &rc);
  EXPECT_EQ(rc, opos::OPOS_E_FAILURE);
  EXPECT_EQ(Display().ResultCodeExtended, opos::EXT_ISP_ENTRY_NOT_ACKNOWLEDGED);
  // The entry command, with the default key, went out at 9600 baud.
  const Bytes sent = Sim().Received(before);
  const std::string key = "POLEISPKEY";
  Bytes entry = polesim::test::B({0x1D, 0x49, 0x80});
  entry.insert(entry.end(), key.begin(), key.end());
  EXPECT_NE(std::search(sent.begin(), sent.end(), entry.begin(), entry.end()), sent.end()) << Hex(sent);
  // However the update ends, the port goes back to the claimed rate: the
  // server runs the line at 19200 again.
  if (GetParam() == Server::Simulator) {
    EXPECT_EQ(simulatorServer_->LastLine().baud, 19200u);
  } else {
    termios t{};
    const int fd = open(Sim().PtyPath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    close(fd);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, NetworkDisplayTest, ::testing::Values(Server::Ser2net, Server::Simulator),
                         ServerName);

// The event sink outlives the service object, whose monitor may still call
// it while the test ends.
class ServerFailureTest : public ClaimFixture {
 protected:
  EventSink sink_;
};

// A server that stops answering: the claimed display goes offline within
// bounded time and comes back when the server does.
TEST_F(ServerFailureTest, AFrozenSerialServerIsOfflineUntilItAnswersAgain) {
  ASSERT_TRUE(polesim::Ser2netFront::Available()) << "ser2net is not installed: ./run deps installs it";
  StartDisplay(DefaultSettings(Model::KR412), 0);
  polesim::Ser2netFront server(Sim().DevicePath(), dir_);
  ASSERT_EQ(host::MapComPort(kCom, server.Url()), host::ERROR_SUCCESS);
  WriteSerialKey("KR412", kCom);
  NewDisplay();
  ASSERT_EQ(Open(u"KR412", &sink_), opos::OPOS_SUCCESS);
  ASSERT_EQ(Claim(), opos::OPOS_SUCCESS);
  ASSERT_TRUE(Eventually([&] { return sink_.Statuses() == std::vector<int32_t>{opos::OPOS_PS_OFF}; }));
  server.Freeze();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return sink_.Statuses().size() == 2; }, 30000));
  EXPECT_LT(nettest::SecondsSince(start), kFailureBoundS);
  EXPECT_EQ(Display().PowerState, opos::OPOS_PS_OFFLINE);
  server.Thaw();
  EXPECT_TRUE(Eventually([&] { return sink_.Statuses().size() == 3; }, 30000));
  EXPECT_EQ(sink_.Statuses(), (std::vector<int32_t>{opos::OPOS_PS_OFF, opos::OPOS_PS_OFFLINE, opos::OPOS_PS_OFF}));
}

// Claims that cannot reach a working server fail in bounded time, the
// extended code telling why.
TEST_F(ServerFailureTest, ClaimsOnUnreachableOrBrokenServersFailWithTheirCause) {
  using nettest::ScriptedServer;
  struct Case {
    const char* name;
    ScriptedServer::Script script;  // empty: nothing listens
    int32_t extended;
  } cases[] = {
      {"connection refused", {}, opos::EXT_NET_UNREACHABLE},
      {"accepts and never negotiates", [](int fd, const std::atomic<bool>& stop) { ScriptedServer::Listen(fd, stop); },
       opos::EXT_NET_NOT_NEGOTIATED},
      {"sends garbage",
       [](int fd, const std::atomic<bool>& stop) {
         ScriptedServer::Send(fd, nettest::Bytes{0x48, 0x54, 0xFF, 0x01, 0x02});
         ScriptedServer::Listen(fd, stop);
       },
       opos::EXT_NET_PROTOCOL},
      {"hangs up", [](int fd, const std::atomic<bool>&) { ScriptedServer::Send(fd, std::string("Port already in use\r\n")); },
       opos::EXT_NET_CLOSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ScriptedServer> server;
    ASSERT_EQ(host::MapComPort(kCom, nettest::ServeOrRefuse(c.script, &server)), host::ERROR_SUCCESS);
    WriteSerialKey("KR412", kCom);
    NewDisplay();
    ASSERT_EQ(Open(u"KR412"), opos::OPOS_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Claim(), opos::OPOS_E_FAILURE);
    EXPECT_EQ(Display().ResultCodeExtended, c.extended);
    EXPECT_LT(nettest::SecondsSince(start), kFailureBoundS);
    EXPECT_FALSE(Display().Claimed);
    Close();
  }
}

}  // namespace
}  // namespace claimtest
