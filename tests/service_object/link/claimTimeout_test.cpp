// The claim follows the timeout the application gives it: a port that
// another program holds is tried again until the timeout ends (on virtual
// time: the retries are the claim's own sleeps), opening a network port
// never outlasts it; and a display held through its tty is not claimed
// again through a serial server in front of the same tty, nor the other
// way round, where the server keeps the UUCP locks.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "claim_test_support.h"
#include "core/opos.h"
#include "plain_holder.h"
#include "platform/serial/network_test_support.h"
#include "ser2net_front.h"
#include "serial/serial_namespace.h"
#include "sys/time.h"

namespace claimtest {
namespace {

using polesim::DefaultSettings;
using polesim::Model;
using testsupport::PlainHolder;

constexpr int kCom = 7;

// Virtual time that lets a test act at a point of it: `at` runs on the
// sleeping thread after each sleep (the claim's, and the status monitor's
// once it runs).
class VirtualTimeWithHook : public host::VirtualTime {
 public:
  std::function<void(int64_t now)> at;
  void SleepMs(uint32_t ms) override {
    VirtualTime::SleepMs(ms);
    ++sleeps;
    if (at) at(NowMs());
  }
  std::atomic<int> sleeps{0};
};

class ClaimTimeoutTest : public ClaimFixture {
 protected:
  void TearDown() override {
    DropDisplay();  // its monitor sleeps on the virtual time
    if (installed_) host::SetTimeSource(previous_);
    ClaimFixture::TearDown();
  }
  void UseVirtualTime() {
    previous_ = host::SetTimeSource(&time_);
    installed_ = true;
  }
  int32_t ClaimWithin(int32_t timeout) {
    int32_t rc = -1;
    Display().ClaimDevice(timeout, &rc);
    return rc;
  }
  std::string Reason() { return ReasonOf(Display()); }
  static std::string ReasonOf(CPOSLDisplay& display) {
    int32_t data = 0;
    host::BSTR text = nullptr;
    int32_t rc = -1;
    display.DirectIO(opos::POLEDRV_DIO_FAILURE_REASON, &data, &text, &rc);
    std::string reason = host::Utf16ToUtf8(text ? std::u16string(text) : std::u16string());
    host::SysFreeString(text);
    return reason;
  }

  VirtualTimeWithHook time_;
  host::TimeSource* previous_ = nullptr;
  bool installed_ = false;
  EventSink sink_;
};

// The holder never lets go: a timeout of 0 tries once, a longer one keeps
// trying until it has passed, and the reason names the holder.
TEST_F(ClaimTimeoutTest, APortInUseIsTriedUntilTheTimeoutEnds) {
  StartDisplay(DefaultSettings(Model::KR412), kCom);
  WriteSerialKey("KR412", kCom);
  PlainHolder holder(Sim().DevicePath());
  ASSERT_TRUE(holder.Ready());
  UseVirtualTime();
  const std::string held = "COM7 (" + Sim().DevicePath() + ") is in use by process " + std::to_string(holder.pid()) +
                           " (sleep): release the display there or end that program";
  const struct {
    int32_t timeout;
    std::string reason;
  } cases[] = {
      {0, held},
      {6000, held + " (still in use when the claim's timeout of 6000 ms ended)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    NewDisplay();
    ASSERT_EQ(Open(u"KR412"), opos::OPOS_SUCCESS);
    const int64_t start = host::Clock();
    EXPECT_EQ(ClaimWithin(c.timeout), opos::OPOS_E_FAILURE);
    const int64_t waited = host::Clock() - start;
    EXPECT_EQ(Display().ResultCodeExtended, opos::EXT_PORT_OPEN_FAILED);
    EXPECT_EQ(Reason(), c.reason);
    EXPECT_GE(waited, c.timeout);
    EXPECT_LT(waited, c.timeout + 200) << "the retries stop when the timeout ends";
    Close();
  }
}

// The holder lets go two seconds into a claim with six: the claim gets the
// port then, and succeeds.
TEST_F(ClaimTimeoutTest, APortInUseIsClaimedOnceItsHolderLetsGo) {
  StartDisplay(DefaultSettings(Model::KR412), kCom);
  WriteSerialKey("KR412", kCom);
  PlainHolder holder(Sim().DevicePath());
  ASSERT_TRUE(holder.Ready());
  NewDisplay();
  ASSERT_EQ(Open(u"KR412", &sink_), opos::OPOS_SUCCESS);
  UseVirtualTime();
  const int64_t start = host::Clock();
  std::atomic<int64_t> endedAt{-1};
  time_.at = [&](int64_t now) {
    if (now - start >= 2000 && endedAt.load() < 0) {
      holder.End();
      endedAt = now - start;
    }
  };
  EXPECT_EQ(ClaimWithin(6000), opos::OPOS_SUCCESS) << Reason();
  time_.at = nullptr;
  EXPECT_TRUE(Display().Claimed);
  EXPECT_GE(endedAt.load(), 2000) << "the claim was still trying when the holder let go";
}

// A server that accepts the connection and never negotiates: the claim
// ends within its timeout, not after the negotiation's own limit.
TEST_F(ClaimTimeoutTest, ASilentServerEndsTheClaimWithinItsTimeout) {
  nettest::ScriptedServer server([](int fd, const std::atomic<bool>& stop) { nettest::ScriptedServer::Listen(fd, stop); });
  ASSERT_EQ(host::MapComPort(17, server.Url()), host::ERROR_SUCCESS);
  WriteSerialKey("KR412", 17);
  NewDisplay();
  ASSERT_EQ(Open(u"KR412"), opos::OPOS_SUCCESS);
  constexpr int32_t kTimeoutMs = 1000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ClaimWithin(kTimeoutMs), opos::OPOS_E_FAILURE);
  const double seconds = nettest::SecondsSince(start);
  EXPECT_EQ(Display().ResultCodeExtended, opos::EXT_NET_NOT_NEGOTIATED);
  // The negotiation had what was left of the timeout after connecting.
  const std::string reason = Reason();
  const std::string within = "did not negotiate COM port control within ";
  const size_t at = reason.find(within);
  ASSERT_NE(at, std::string::npos) << reason;
  const std::string allowed = reason.substr(at + within.size());
  EXPECT_LE(std::stoi(allowed), kTimeoutMs) << reason;
  EXPECT_EQ(allowed.substr(allowed.find(' '), 3), " ms") << reason;
  EXPECT_LT(seconds, nettest::kFailureBoundS);
}

// ser2net in front of the display's tty, keeping the UUCP locks in the
// system's lock directory as an installed one does: whoever has the
// display first keeps it.
class HeldThroughTwoWaysTest : public ClaimTimeoutTest {
 protected:
  void SetUp() override {
    ClaimTimeoutTest::SetUp();
    if (!polesim::Ser2netFront::Available()) GTEST_SKIP() << "ser2net is not installed: ./run deps installs it";
    // Where ser2net keeps them; the names come from this test's own paths.
    setenv("POLEDRV_LOCK_DIR", "/var/lock", 1);
    StartDisplay(DefaultSettings(Model::KR412), kCom);
    server_ = std::make_unique<polesim::Ser2netFront>(Sim().DevicePath(), dir_, polesim::Ser2netFront::Kind::Rfc2217,
                                                      600, polesim::Ser2netFront::Locks::Kept);
    ASSERT_EQ(host::MapComPort(17, server_->Url()), host::ERROR_SUCCESS);
    WriteSerialKey("Local", kCom);
    WriteSerialKey("Served", 17);
  }
  void TearDown() override {
    DropDisplay();
    other_.reset();
    server_.reset();
    ClaimTimeoutTest::TearDown();
  }
  // A second service object, for the other way to the display.
  CPOSLDisplay& Other() {
    IPOSLDisplay* raw = nullptr;
    EXPECT_EQ(CPOSLDisplay::CreateInstance(nullptr, IID_IPOSLDisplay, reinterpret_cast<void**>(&raw)), host::S_OK);
    other_.reset(static_cast<CPOSLDisplay*>(raw));
    return *other_;
  }
  static int32_t OpenAndClaim(CPOSLDisplay& display, const std::u16string& name) {
    host::BSTR device = host::SysAllocString(std::u16string_view(name));
    host::BSTR cls = host::SysAllocString(u"LineDisplay");
    int32_t rc = -1;
    display.OpenService(cls, device, nullptr, &rc);
    host::SysFreeString(device);
    host::SysFreeString(cls);
    if (rc != 0) return rc;
    display.ClaimDevice(0, &rc);
    return rc;
  }
  struct Releaser {
    void operator()(CPOSLDisplay* d) const { d->Release(); }
  };
  std::unique_ptr<polesim::Ser2netFront> server_;
  std::unique_ptr<CPOSLDisplay, Releaser> other_;
};

TEST_F(HeldThroughTwoWaysTest, ADisplayClaimedThroughItsTtyIsNotClaimedThroughTheServer) {
  NewDisplay();
  ASSERT_EQ(OpenAndClaim(Display(), u"Local"), opos::OPOS_SUCCESS);
  CPOSLDisplay& served = Other();
  EXPECT_EQ(OpenAndClaim(served, u"Served"), opos::OPOS_E_FAILURE);
  EXPECT_FALSE(served.Claimed);
  // ser2net finds the lock, refuses the device, says why and hangs up.
  EXPECT_EQ(served.ResultCodeExtended, opos::EXT_NET_CLOSED);
  const std::string reason = ReasonOf(served);
  EXPECT_EQ(reason.rfind("127.0.0.1:", 0), 0u) << reason;
  EXPECT_NE(reason.find("already in use"), std::string::npos) << reason;
}

TEST_F(HeldThroughTwoWaysTest, ADisplayClaimedThroughTheServerIsNotClaimedThroughItsTty) {
  CPOSLDisplay& served = Other();
  ASSERT_EQ(OpenAndClaim(served, u"Served"), opos::OPOS_SUCCESS) << server_->Output();
  NewDisplay();
  EXPECT_EQ(OpenAndClaim(Display(), u"Local"), opos::OPOS_E_FAILURE);
  EXPECT_EQ(Display().ResultCodeExtended, opos::EXT_PORT_OPEN_FAILED);
  const std::string reason = Reason();
  EXPECT_NE(reason.find(" (ser2net): "), std::string::npos) << reason;
}

}  // namespace
}  // namespace claimtest
