// Marquees and blinking in three windows while the application writes text,
// and the device is disabled, released or closed, or a status-event handler
// on another thread releases and closes it: a hundred rounds, after each of
// which no callback runs and no step follows; with single-byte text and in
// Unicode mode, whose conversion state every frame reads. Run under
// ThreadSanitizer too.
#include <atomic>
#include <string>
#include <thread>

#include "service_object/link/claim_test_support.h"
#include "display_test_support.h"
#include "support/test_support.h"

using namespace displaytest;
using opos::OPOS_SUCCESS;
using Kind = CPOSLDisplay::TimerKind;

namespace {

// Whether the display takes its text in Unicode mode.
class AnimationStressTest : public DisplayTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Opened again with the event sink, the port open, claimed and enabled.
  void Restart() {
    Bstr cls(u"LineDisplay"), name(u"Pole");
    int32_t rc = -1;
    d_->OpenService(cls, name, &sink_, &rc);
    ASSERT_EQ(rc, OPOS_SUCCESS);
    ASSERT_TRUE(d_->commPort.Open(kCom, 9600));
    ClaimedAndEnabled(*d_);
    if (GetParam()) {
      // As a claim of a display that takes UTF-16 leaves it.
      d_->unicodeMode = true;
      d_->conversionCodePage = 997;
    }
  }

  claimtest::EventSink sink_;
};

INSTANTIATE_TEST_SUITE_P(Text, AnimationStressTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Unicode" : "SingleByte";
                         });

TEST_P(AnimationStressTest, AnimatedWindowsSurviveEveryWayOfStopping) {
  constexpr int kRounds = 100;
  // The event arrives on a thread of its own, as from the status monitor.
  sink_.OnStatus([&](int32_t) {
    int32_t rc = -1;
    d_->ReleaseDevice(&rc);
    d_->CloseService(&rc);
  });
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(Restart());
    ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
    ASSERT_EQ(Show(std::u16string(forty.begin(), forty.end()), round % 2), OPOS_SUCCESS);
    ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_MarqueeUnitWait, 200), OPOS_SUCCESS);
    ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
    ASSERT_EQ(Create(1, 0, 1, 10, 1, 10), OPOS_SUCCESS);
    ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_BlinkRate, 100), OPOS_SUCCESS);
    ASSERT_EQ(Show(u"blink", 1), OPOS_SUCCESS);
    ASSERT_EQ(Create(1, 10, 1, 10, 1, 20), OPOS_SUCCESS);
    ASSERT_EQ(Show(u"both", 1), OPOS_SUCCESS);
    ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_MarqueeType, 4), OPOS_SUCCESS);
    // The application goes on writing into the blinking window.
    ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_CurrentWindow, 2), OPOS_SUCCESS);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(Show(u"x", (round + i) % 2), OPOS_SUCCESS);
      host::Sleep(static_cast<uint32_t>((round * 7 + i * 13) % 40));
    }
    int32_t rc = -1;
    switch (round % 4) {
      case 0: ASSERT_EQ(d_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 0), OPOS_SUCCESS); break;
      case 1: d_->ReleaseDevice(&rc); break;
      case 2: d_->CloseService(&rc); break;
      default: std::thread([&] { d_->FireStatusUpdate(opos::OPOS_PS_OFF); }).join(); break;
    }
    EXPECT_EQ(d_->runningCallbacks.load(), 0);
    for (int w = 1; w <= 3; ++w) {
      EXPECT_FALSE(d_->WindowTimerRuns(w, Kind::Marquee)) << w;
      EXPECT_FALSE(d_->WindowTimerRuns(w, Kind::Blink)) << w;
    }
    Sent();
    if (round % 10 == 0) {
      ASSERT_TRUE(testsupport::WaitForTimerTicks(LongestStepMs(*d_), 2)) << "time for steps went by";
      EXPECT_EQ(Hex(Sent()), "") << "no step after the stop";
    }
    // A closed or released port is opened again by the next round.
    d_->commPort.Close();
  }
  sink_.OnStatus(nullptr);
}

}  // namespace
