// The device status monitor of a claimed display: power states and status
// events as the simulated display is switched off, unplugged and plugged
// back in; stopping it by ReleaseDevice, CloseService and the destructor.
// These tests wait in real time for the monitor's 200 ms passes.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "claim_test_support.h"
#include "core/opos.h"
#include "core/server.h"
#include "sys/time.h"

namespace claimtest {
namespace {

using polesim::DefaultSettings;
using polesim::Model;

constexpr int kCom = 8;
// Long enough for a few monitor passes.
constexpr auto kSomePasses = std::chrono::milliseconds(700);

class MonitorTest : public ClaimFixture {
 protected:
  void ClaimDisplay(Model model, const std::string& firmware = "", const std::string& baud = "19200") {
    polesim::Settings settings = DefaultSettings(model);
    if (!firmware.empty()) settings.firmware = firmware;
    StartDisplay(settings, kCom);
    const std::string device(polesim::ModelName(model));
    WriteSerialKey(device, kCom, baud);
    NewDisplay();
    ASSERT_EQ(Open(host::Utf8ToUtf16(device), &sink_), opos::OPOS_SUCCESS);
    ASSERT_EQ(Claim(), opos::OPOS_SUCCESS);
  }
  bool PowerStateBecomes(int32_t state) {
    return Eventually([&] { return Display().PowerState == state; });
  }
  ::testing::AssertionResult EventsBecome(const std::vector<int32_t>& expected) {
    if (Eventually([&] { return sink_.Statuses() == expected; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "events seen: " << Seen();
  }
  std::string Seen() const {
    std::string seen;
    for (int32_t s : sink_.Statuses()) seen += std::to_string(s) + " ";
    return seen;
  }

  // After a handler claimed anew while the display is off: the new claim's
  // monitor reports off once, then switching on once, and nothing else
  // watches the port.
  void ExpectOneMonitorWatching() {
    ASSERT_TRUE(EventsBecome({opos::OPOS_PS_OFF, opos::OPOS_PS_OFF}));
    Sim().PowerOn();
    ASSERT_TRUE(EventsBecome({opos::OPOS_PS_OFF, opos::OPOS_PS_OFF, opos::OPOS_PS_ONLINE}));
    std::this_thread::sleep_for(kSomePasses);
    EXPECT_EQ(sink_.Statuses(), (std::vector<int32_t>{opos::OPOS_PS_OFF, opos::OPOS_PS_OFF, opos::OPOS_PS_ONLINE}))
        << Seen();
  }

  EventSink sink_;
};

// What an application's handler does on the monitor's thread, once, when
// the display is switched off.
void OnceOnPowerOff(EventSink& sink, std::atomic<bool>& done, std::function<void()> action) {
  auto taken = std::make_shared<std::atomic<bool>>(false);
  sink.OnStatus([&done, taken, action](int32_t status) {
    if (status != opos::OPOS_PS_OFF || taken->exchange(true)) return;
    action();
    done = true;
  });
}

TEST_F(MonitorTest, AHealthyDisplayGoesOnlineWithoutAnEvent) {
  ClaimDisplay(Model::KR412);
  EXPECT_FALSE(Display().monitorExited);
  EXPECT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
  std::this_thread::sleep_for(kSomePasses);
  EXPECT_EQ(Display().PowerState, opos::OPOS_PS_ONLINE);
  EXPECT_TRUE(sink_.Statuses().empty());
}

TEST_F(MonitorTest, SwitchingOffUnpluggingAndPluggingBackIn) {
  ClaimDisplay(Model::KR412, "", "19200");
  ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));

  Sim().PowerOff();
  ASSERT_TRUE(EventsBecome({opos::OPOS_PS_OFF}));
  EXPECT_EQ(Display().PowerState, opos::OPOS_PS_OFF);
  EXPECT_TRUE(Display().commPort.IsOpen());

  Sim().PowerOn();
  ASSERT_TRUE(EventsBecome({opos::OPOS_PS_OFF, opos::OPOS_PS_ONLINE}));

  Sim().Unplug();
  ASSERT_TRUE(Eventually([&] { return sink_.Statuses().back() == opos::OPOS_PS_OFFLINE; }));
  EXPECT_EQ(Display().PowerState, opos::OPOS_PS_OFFLINE);
  EXPECT_TRUE(Eventually([&] { return !Display().commPort.IsOpen(); }));
  std::this_thread::sleep_for(kSomePasses);
  std::vector<int32_t> afterUnplug = sink_.Statuses();
  EXPECT_EQ(afterUnplug, (std::vector<int32_t>{opos::OPOS_PS_OFF, opos::OPOS_PS_ONLINE, opos::OPOS_PS_OFFLINE}))
      << "events seen: " << Seen();
  EXPECT_FALSE(Display().commPort.IsOpen());

  Sim().Replug();
  afterUnplug.push_back(opos::OPOS_PS_ONLINE);
  ASSERT_TRUE(EventsBecome(afterUnplug));
  EXPECT_EQ(Display().PowerState, opos::OPOS_PS_ONLINE);
  ASSERT_TRUE(Display().commPort.IsOpen());
  // The port came back at the claimed rate. A second open of the tty is
  // let through for a privileged user only.
  const int fd = open(Sim().PtyPath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    close(fd);
  }
  // The reopened port carries the display's bytes again.
  const size_t before = Sim().BytesReceived();
  const uint8_t reset[] = {0x1B, 0x40};
  EXPECT_EQ(Display().commPort.Write(reset, 2), 2);
  EXPECT_EQ(Hex(Sent(before, kReset.size())), Hex(kReset));
}

TEST_F(MonitorTest, AnEventHandlerMayEndTheClaim) {
  // The handler runs on the monitor's thread, which must not wait for itself.
  for (const bool closeService : {false, true}) {
    SCOPED_TRACE(closeService ? "CloseService" : "ReleaseDevice");
    std::atomic<bool> done{false};
    OnceOnPowerOff(sink_, done, [&] { EXPECT_EQ(closeService ? Close() : Release(), opos::OPOS_SUCCESS); });
    ClaimDisplay(Model::KR412);
    ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
    Sim().PowerOff();
    ASSERT_TRUE(Eventually([&] { return done.load(); }));
    EXPECT_TRUE(Display().monitorExited);
    EXPECT_FALSE(Display().monitorRun);
    EXPECT_EQ(Display().Claimed, closeService) << "CloseService leaves Claimed as it was";
    EXPECT_FALSE(Display().commPort.IsOpen());
    // The port stays closed: no further pass runs to reopen it.
    std::this_thread::sleep_for(kSomePasses);
    EXPECT_FALSE(Display().commPort.IsOpen());
    sink_.OnStatus(nullptr);
  }
}

TEST_F(MonitorTest, EveryUnplugReportsOneOfflineAndNothingElse) {
  ClaimDisplay(Model::KR412);
  ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
  // The unplug lands anywhere in a pass, also between finding the port
  // listed and reading its lines; that read must count as gone, not off.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::vector<int32_t> expected = sink_.Statuses();
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * round));
    Sim().Unplug();
    expected.push_back(opos::OPOS_PS_OFFLINE);
    ASSERT_TRUE(EventsBecome(expected));
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    EXPECT_EQ(sink_.Statuses(), expected) << "events seen: " << Seen();
    Sim().Replug();
    expected.push_back(opos::OPOS_PS_ONLINE);
    ASSERT_TRUE(EventsBecome(expected));
  }
}

TEST_F(MonitorTest, PowerStateNeverReadsOnlineWhileTheDisplayIsOff) {
  ClaimDisplay(Model::KR412);
  ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
  Sim().PowerOff();
  ASSERT_TRUE(EventsBecome({opos::OPOS_PS_OFF}));
  // An application polling the property over several passes.
  int reads = 0;
  int online = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end) {
    ++reads;
    if (Display().PowerState == opos::OPOS_PS_ONLINE) ++online;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(online, 0) << "of " << reads << " reads";
  EXPECT_EQ(sink_.Statuses(), std::vector<int32_t>{opos::OPOS_PS_OFF});
}

TEST_F(MonitorTest, AReplugQuickerThanAPassIsReopenedAndTextReachesTheDisplay) {
  ClaimDisplay(Model::KR412);
  ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
  ASSERT_EQ(Display().SetPropertyNumber(opos::PIDX_DeviceEnabled, 1), host::S_OK);
  ASSERT_TRUE(Display().DeviceEnabled);
  // Gone and back within one pass: the port never leaves the list.
  Sim().Unplug();
  Sim().Replug();
  ASSERT_TRUE(EventsBecome({opos::OPOS_PS_OFFLINE, opos::OPOS_PS_ONLINE}));
  EXPECT_EQ(Display().PowerState, opos::OPOS_PS_ONLINE);
  BSTR text = host::SysAllocString(u"Back again");
  int32_t rc = -1;
  Display().DisplayText(text, 0, &rc);
  host::SysFreeString(text);
  EXPECT_EQ(rc, opos::OPOS_SUCCESS);
  EXPECT_TRUE(Eventually([&] { return Sim().RowText(0).find("Back again") != std::string::npos; }))
      << Sim().Render();
}

TEST_F(MonitorTest, AnEventHandlerMayClaimAnew) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"ReleaseDevice, ClaimDevice",
       [this] {
         EXPECT_EQ(Release(), opos::OPOS_SUCCESS);
         EXPECT_EQ(Claim(), opos::OPOS_SUCCESS);
       }},
      {"CloseService, OpenService, ClaimDevice",
       [this] {
         EXPECT_EQ(Close(), opos::OPOS_SUCCESS);
         EXPECT_EQ(Open(u"KR412", &sink_), opos::OPOS_SUCCESS);
         EXPECT_EQ(Claim(), opos::OPOS_SUCCESS);
       }},
  };
  for (const auto& [title, action] : cases) {
    SCOPED_TRACE(title);
    sink_.Clear();
    std::atomic<bool> done{false};
    OnceOnPowerOff(sink_, done, action);
    ClaimDisplay(Model::KR412);
    ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
    Sim().PowerOff();
    ASSERT_TRUE(Eventually([&] { return done.load(); }));
    EXPECT_TRUE(Display().Claimed);
    ExpectOneMonitorWatching();
    sink_.OnStatus(nullptr);
    EXPECT_EQ(Release(), opos::OPOS_SUCCESS);
    EXPECT_TRUE(Display().monitorExited);
  }
}

TEST_F(MonitorTest, AnEventHandlerMayDropTheLastReference) {
  std::atomic<bool> done{false};
  ClaimDisplay(Model::KR412);
  ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
  CPOSLDisplay* display = std::exchange(display_, nullptr);
  OnceOnPowerOff(sink_, done, [display] { display->Release(); });
  Sim().PowerOff();
  ASSERT_TRUE(Eventually([&] { return done.load(); }));
  // The object went on the monitor's own thread; its thread ends and gives
  // the module back, and the port is free for another claim.
  EXPECT_TRUE(Eventually([] { return TheApp().LockCount() == 0; }));
  sink_.OnStatus(nullptr);
  NewDisplay();
  ASSERT_EQ(Open(u"KR412", &sink_), opos::OPOS_SUCCESS);
  EXPECT_EQ(Claim(), opos::OPOS_SUCCESS);
}

TEST_F(MonitorTest, AKR605AtVersion102IsOnlineWhileListed) {
  ClaimDisplay(Model::KR605, "102");
  ASSERT_EQ(Display().firmwareVersion, 102);
  ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
  Sim().PowerOff();
  std::this_thread::sleep_for(kSomePasses);
  EXPECT_EQ(Display().PowerState, opos::OPOS_PS_ONLINE);
  EXPECT_TRUE(sink_.Statuses().empty());

  Sim().Unplug();
  EXPECT_TRUE(EventsBecome({opos::OPOS_PS_OFFLINE}));
}

TEST_F(MonitorTest, OtherKR605VersionsSampleTheLines) {
  ClaimDisplay(Model::KR605, "103");
  ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
  Sim().PowerOff();
  EXPECT_TRUE(EventsBecome({opos::OPOS_PS_OFF}));
}

TEST_F(MonitorTest, NoPassRunsAfterRelease) {
  ClaimDisplay(Model::KR412);
  ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
  ASSERT_EQ(Release(), opos::OPOS_SUCCESS);
  EXPECT_TRUE(Display().monitorExited);
  EXPECT_FALSE(Display().monitorRun);
  Sim().PowerOff();
  Sim().Unplug();
  std::this_thread::sleep_for(kSomePasses);
  EXPECT_TRUE(sink_.Statuses().empty());
  EXPECT_EQ(Display().PowerState, opos::OPOS_PS_ONLINE);
  EXPECT_FALSE(Display().commPort.IsOpen());
}

TEST_F(MonitorTest, CloseServiceStopsTheMonitorBeforeClosingThePort) {
  ClaimDisplay(Model::KR412);
  ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
  EXPECT_EQ(Close(), opos::OPOS_SUCCESS);
  EXPECT_TRUE(Display().monitorExited);
  EXPECT_FALSE(Display().monitorThread.joinable());
  EXPECT_FALSE(Display().commPort.IsOpen());
  EXPECT_TRUE(Display().Claimed) << "Claimed stays until the next OpenService";
  // Nothing reopens the port that is still listed.
  std::this_thread::sleep_for(kSomePasses);
  EXPECT_FALSE(Display().commPort.IsOpen());
  EXPECT_TRUE(sink_.Statuses().empty());
}

TEST_F(MonitorTest, DestroyingTheObjectStopsItsMonitor) {
  ClaimDisplay(Model::KR412);
  ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
  DropDisplay();
  Sim().PowerOff();
  std::this_thread::sleep_for(kSomePasses);
  EXPECT_TRUE(sink_.Statuses().empty());
}

TEST_F(MonitorTest, CloseServiceOfAnUnclaimedObjectDoesNotWait) {
  WriteSerialKey("KR412", kCom);
  NewDisplay();
  ASSERT_EQ(Open(u"KR412", &sink_), opos::OPOS_SUCCESS);
  // On virtual time any wait would move the clock.
  host::ScopedVirtualTime time;
  const int64_t before = host::Clock();
  EXPECT_EQ(Close(), opos::OPOS_SUCCESS);
  EXPECT_EQ(host::Clock(), before);
}

}  // namespace
}  // namespace claimtest
