// The device status monitor of a claimed display: power states and status
// events as the simulated display is switched off, unplugged and plugged
// back in (also under another COM number); stopping it by ReleaseDevice,
// CloseService and the destructor. These tests count the monitor's 200 ms
// passes, and wait for a few before they look for what did not happen: on
// virtual time where the display stays as it is, in real time where a pass
// has to meet a change.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>

#include "claim_test_support.h"
#include "core/opos.h"
#include "core/server.h"
#include "support/test_support.h"
#include "sys/time.h"

namespace claimtest {
namespace {

using polesim::DefaultSettings;
using polesim::Model;

constexpr int kCom = 8;

class MonitorTest : public ClaimFixture {
 protected:
  // Claimed at 19200, the speed the display is set to.
  void ClaimDisplay(Model model, const std::string& firmware = "") {
    polesim::Settings settings = DefaultSettings(model);
    if (!firmware.empty()) settings.firmware = firmware;
    settings.baud = 19200;
    StartDisplay(settings, kCom);
    const std::string device(polesim::ModelName(model));
    WriteSerialKey(device, kCom, "19200");
    NewDisplay();
    ASSERT_EQ(Open(host::Utf8ToUtf16(device), &sink_), opos::OPOS_SUCCESS);
    ASSERT_EQ(Claim(), opos::OPOS_SUCCESS);
  }
  bool PowerStateBecomes(int32_t state) {
    return Eventually([&] { return Display().PowerState == state; });
  }

  // After a handler claimed anew while the display is off: the new claim's
  // monitor reports off once, then switching on once, and nothing else
  // watches the port.
  void ExpectOneMonitorWatching() {
    ASSERT_TRUE(EventsBecome(sink_, {opos::OPOS_PS_OFF, opos::OPOS_PS_OFF}));
    Sim().PowerOn();
    ASSERT_TRUE(EventsBecome(sink_, {opos::OPOS_PS_OFF, opos::OPOS_PS_OFF, opos::OPOS_PS_ONLINE}));
    ASSERT_TRUE(PassesGoAtOnce());
    EXPECT_EQ(sink_.Statuses(), (std::vector<int32_t>{opos::OPOS_PS_OFF, opos::OPOS_PS_OFF, opos::OPOS_PS_ONLINE}))
        << Seen(sink_);
  }

  // Time in which a monitor that still ran would make passes and report
  // what changed: on virtual time its sleeps end at once, so that a few
  // ticks of a short real timer hold many of its passes.
  static ::testing::AssertionResult TimeForPassesGoesBy() {
    constexpr uint32_t kTickMs = 50;
    host::ScopedVirtualTime time;
    if (testsupport::WaitForTimerTicks(kTickMs, kSomePasses)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the timer queue did not tick";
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
  ASSERT_TRUE(PassesGoAtOnce());
  EXPECT_EQ(Display().PowerState, opos::OPOS_PS_ONLINE);
  EXPECT_TRUE(sink_.Statuses().empty());
}

// The status events report the power state whatever PowerNotify,
// DeviceEnabled and FreezeEvents say: a claimed display's application hears
// of it being switched off without asking.
TEST_F(MonitorTest, EventsComeWhateverPowerNotifyDeviceEnabledAndFreezeEventsSay) {
  ClaimDisplay(Model::KR412);
  ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
  int32_t rc = -1;
  ASSERT_EQ(Display().SetPropertyNumber(opos::PIDX_PowerNotify, opos::OPOS_PN_DISABLED), host::S_OK);
  ASSERT_EQ(Display().COFreezeEvents(host::VARIANT_TRUE, &rc), host::S_OK);
  EXPECT_EQ(rc, opos::OPOS_SUCCESS);
  EXPECT_FALSE(Display().DeviceEnabled);
  EXPECT_EQ(Display().PowerNotify, opos::OPOS_PN_DISABLED);
  Sim().PowerOff();
  ASSERT_TRUE(EventsBecome(sink_, {opos::OPOS_PS_OFF})) << Seen(sink_);
  Sim().PowerOn();
  ASSERT_TRUE(EventsBecome(sink_, {opos::OPOS_PS_OFF, opos::OPOS_PS_ONLINE})) << Seen(sink_);
}

TEST_F(MonitorTest, SwitchingOffUnpluggingAndPluggingBackIn) {
  ClaimDisplay(Model::KR412);
  ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));

  Sim().PowerOff();
  ASSERT_TRUE(EventsBecome(sink_, {opos::OPOS_PS_OFF}));
  EXPECT_EQ(Display().PowerState, opos::OPOS_PS_OFF);
  EXPECT_TRUE(Display().commPort.IsOpen());

  Sim().PowerOn();
  ASSERT_TRUE(EventsBecome(sink_, {opos::OPOS_PS_OFF, opos::OPOS_PS_ONLINE}));

  Sim().Unplug();
  ASSERT_TRUE(Eventually([&] { return sink_.Statuses().back() == opos::OPOS_PS_OFFLINE; }));
  EXPECT_EQ(Display().PowerState, opos::OPOS_PS_OFFLINE);
  EXPECT_TRUE(Eventually([&] { return !Display().commPort.IsOpen(); }));
  ASSERT_TRUE(PassesGoAtOnce());
  std::vector<int32_t> afterUnplug = sink_.Statuses();
  EXPECT_EQ(afterUnplug, (std::vector<int32_t>{opos::OPOS_PS_OFF, opos::OPOS_PS_ONLINE, opos::OPOS_PS_OFFLINE}))
      << "events seen: " << Seen(sink_);
  EXPECT_FALSE(Display().commPort.IsOpen());

  Sim().Replug();
  afterUnplug.push_back(opos::OPOS_PS_ONLINE);
  ASSERT_TRUE(EventsBecome(sink_, afterUnplug));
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
    const uint32_t passes = Display().monitorPasses;
    ASSERT_TRUE(TimeForPassesGoesBy());
    EXPECT_EQ(Display().monitorPasses.load(), passes);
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
    ASSERT_TRUE(EventsBecome(sink_, expected));
    ASSERT_TRUE(PassesGoAtOnce());
    EXPECT_EQ(sink_.Statuses(), expected) << "events seen: " << Seen(sink_);
    Sim().Replug();
    expected.push_back(opos::OPOS_PS_ONLINE);
    ASSERT_TRUE(EventsBecome(sink_, expected));
  }
}

TEST_F(MonitorTest, PowerStateNeverReadsOnlineWhileTheDisplayIsOff) {
  ClaimDisplay(Model::KR412);
  ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
  Sim().PowerOff();
  ASSERT_TRUE(EventsBecome(sink_, {opos::OPOS_PS_OFF}));
  // An application polling the property over several passes.
  constexpr uint32_t kPolledPasses = 7;
  const uint32_t from = Display().monitorPasses;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kWaitMs);
  int reads = 0;
  int online = 0;
  while (Display().monitorPasses - from < kPolledPasses && std::chrono::steady_clock::now() < end) {
    ++reads;
    if (Display().PowerState == opos::OPOS_PS_ONLINE) ++online;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(Display().monitorPasses - from, kPolledPasses) << "passes while the property was polled";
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
  ASSERT_TRUE(EventsBecome(sink_, {opos::OPOS_PS_OFFLINE, opos::OPOS_PS_ONLINE}));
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

TEST_F(MonitorTest, AKR605SamplesTheLinesUnlessAtVersion102) {
  struct Case {
    const char* firmware;
    int32_t version;
    std::vector<int32_t> whenOff;  // the events once it is switched off
  };
  const Case cases[] = {
      // At version 102 the lines say nothing: a listed port is online.
      {"102", 102, {}},
      {"103", 103, {opos::OPOS_PS_OFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firmware);
    sink_.Clear();
    ClaimDisplay(Model::KR605, c.firmware);
    ASSERT_EQ(Display().firmwareVersion, c.version);
    ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
    Sim().PowerOff();
    if (!c.whenOff.empty()) {
      ASSERT_TRUE(EventsBecome(sink_, c.whenOff));
    }
    ASSERT_TRUE(PassesGoAtOnce());
    EXPECT_EQ(sink_.Statuses(), c.whenOff) << Seen(sink_);
    EXPECT_EQ(Display().PowerState, c.whenOff.empty() ? opos::OPOS_PS_ONLINE : c.whenOff.back());

    Sim().Unplug();
    std::vector<int32_t> unplugged = c.whenOff;
    unplugged.push_back(opos::OPOS_PS_OFFLINE);
    EXPECT_TRUE(EventsBecome(sink_, unplugged));
  }
}

// The claim is of a COM number: the display back under another number (a
// port without a serial number of its own, replugged elsewhere) is not the
// claimed one, which stays offline.
TEST_F(MonitorTest, ADisplayBackUnderAnotherComNumberLeavesTheClaimOffline) {
  ClaimDisplay(Model::KR412);
  ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
  Sim().Unplug();
  ASSERT_TRUE(EventsBecome(sink_, {opos::OPOS_PS_OFFLINE}));

  polesim::PtyOptions options;
  options.com = kCom + 1;
  options.stateDir = dir_ + "/elsewhere";
  polesim::PtyDisplay elsewhere(DefaultSettings(Model::KR412), options);
  ASSERT_TRUE(PassesGoAtOnce());
  EXPECT_EQ(sink_.Statuses(), std::vector<int32_t>{opos::OPOS_PS_OFFLINE}) << Seen(sink_);
  EXPECT_EQ(Display().PowerState, opos::OPOS_PS_OFFLINE);
  EXPECT_FALSE(Display().commPort.IsOpen());
  EXPECT_EQ(elsewhere.BytesReceived(), 0u) << "nothing goes to the other number";

  // Back under its own number, it is the claimed display again.
  Sim().Replug();
  EXPECT_TRUE(EventsBecome(sink_, {opos::OPOS_PS_OFFLINE, opos::OPOS_PS_ONLINE}));
}

TEST_F(MonitorTest, EveryStopEndsTheMonitorAndNoPassFollows) {
  struct Case {
    const char* name;
    std::function<void()> stop;
    bool destroys;
    bool claimedAfter;  // CloseService leaves Claimed until the next OpenService
  };
  const Case cases[] = {
      {"ReleaseDevice", [this] { EXPECT_EQ(Release(), opos::OPOS_SUCCESS); }, false, false},
      {"CloseService", [this] { EXPECT_EQ(Close(), opos::OPOS_SUCCESS); }, false, true},
      {"destroying the object", [this] { DropDisplay(); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.Clear();
    ClaimDisplay(Model::KR412);
    ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
    ASSERT_TRUE(PassesGoAtOnce(2)) << "the monitor runs before the stop";
    c.stop();
    // The monitor's thread is over when the stop returns.
    uint32_t passes = 0;
    if (c.destroys) {
      EXPECT_EQ(TheApp().LockCount(), 0) << "the object or its monitor still holds the module";
    } else {
      EXPECT_TRUE(Display().monitorExited);
      EXPECT_FALSE(Display().monitorRun);
      EXPECT_FALSE(Display().monitorThread.joinable());
      EXPECT_FALSE(Display().commPort.IsOpen());
      EXPECT_EQ(Display().Claimed, c.claimedAfter);
      passes = Display().monitorPasses;
    }
    // Nothing watches the display any more: no pass reopens the port that
    // is still listed, and going off and away is not reported.
    Sim().PowerOff();
    Sim().Unplug();
    ASSERT_TRUE(TimeForPassesGoesBy());
    EXPECT_TRUE(sink_.Statuses().empty()) << Seen(sink_);
    if (!c.destroys) {
      EXPECT_EQ(Display().monitorPasses.load(), passes);
      EXPECT_EQ(Display().PowerState, opos::OPOS_PS_ONLINE);
      EXPECT_FALSE(Display().commPort.IsOpen());
    }
  }
}

// The exit code of a forked child, waited for; -1 (the child killed) when it
// does not end within the wait.
int ExitOfChild(pid_t child) {
  int status = 0;
  if (!Eventually([&] { return waitpid(child, &status, WNOHANG) == child; })) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// fork() copies a claimed object into the child, but not its monitor's
// thread: whatever the child does with its copy ends at once, sends the
// display nothing, and leaves the parent's claim and monitor as they were.
TEST_F(MonitorTest, AForkedChildEndsItsCopyAtOnceAndTheParentKeepsItsClaim) {
  struct Case {
    const char* name;
    std::function<int32_t()> end;  // in the child: its result code
  };
  const Case cases[] = {
      {"ReleaseDevice", [this] { return Release(); }},
      {"CloseService", [this] { return Close(); }},
      {"destroying the object", [this] {
         DropDisplay();
         return opos::OPOS_SUCCESS;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.Clear();
    ClaimDisplay(Model::KR412);
    ASSERT_TRUE(PowerStateBecomes(opos::OPOS_PS_ONLINE));
    ASSERT_TRUE(PassesGo(1));
    // Forked while the monitor holds nothing of the object: with the port
    // reserved a pass only counts itself. The reservation stays in the
    // child's copy, where nothing of what it does takes it; the fork is made
    // by a thread that holds no lock, and the child is that thread alone.
    Display().portReserved.Acquire();
    const size_t received = Sim().BytesReceived();
    pid_t child = -1;
    std::thread([&] {
      child = fork();
      if (child == 0) _exit(c.end() == opos::OPOS_SUCCESS ? 0 : 1);
    }).join();
    Display().portReserved.Release();
    ASSERT_GE(child, 0);
    EXPECT_EQ(ExitOfChild(child), 0) << "-1: the child hung";

    EXPECT_EQ(Sim().BytesReceived(), received) << "the child wrote to the display";
    EXPECT_TRUE(Display().Claimed);
    EXPECT_TRUE(Display().commPort.IsOpen());
    ASSERT_TRUE(PassesGo()) << "the parent's monitor goes on";
    Sim().PowerOff();
    EXPECT_TRUE(EventsBecome(sink_, {opos::OPOS_PS_OFF}));
    Sim().PowerOn();
    EXPECT_TRUE(EventsBecome(sink_, {opos::OPOS_PS_OFF, opos::OPOS_PS_ONLINE}));
    EXPECT_EQ(Release(), opos::OPOS_SUCCESS);
  }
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
