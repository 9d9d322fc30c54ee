// The animation in real time on a simulated display: the periods of the
// marquee and the blinking taken from the display's receive time stamps
// (never shorter than asked; how much longer a loaded machine makes them is
// for the benchmarks), and status-event handlers that release and close the
// device while windows animate.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "service_object/link/claim_test_support.h"
#include "pty_display.h"
#include "simulated_display_support.h"
#include "support/test_support.h"

using namespace displaytest;
using opos::OPOS_SUCCESS;
using Kind = CPOSLDisplay::TimerKind;

namespace {

const std::string kForty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

struct Frame {
  int64_t timeUs;
  std::string row0, row1;
};

class AnimationOnSimulatorTest : public SimulatedDisplayTest {
 protected:
  static constexpr int kCom = 11;
  // A plain 2 x 20 frame: 0B and the forty cells.
  static constexpr size_t kFrameBytes = 41;

  // A claimed, enabled 2 x 20 display of the model, simulated on COM11.
  void Start(polesim::Model model, const std::string& modelName) {
    WriteDeviceKey(2, 20);
    ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE, kDeviceKey, "DeviceModel", modelName), host::ERROR_SUCCESS);
    WriteDevicePort(kCom);
    polesim::PtyOptions options;
    options.com = kCom;
    options.stateDir = dir_ + "/state";
    sim_ = std::make_unique<polesim::PtyDisplay>(polesim::DefaultSettings(model), options);
    d_ = OpenDisplay();
    ASSERT_NE(d_, nullptr);
    OpenWith(&sink_);
    ClaimAndEnable();
  }
  void OpenWith(host::IDispatch* sink) {
    Bstr cls(u"LineDisplay"), name(u"Pole");
    int32_t rc = -1;
    d_->OpenService(cls, name, sink, &rc);
    ASSERT_EQ(rc, OPOS_SUCCESS);
  }
  void ClaimAndEnable() {
    int32_t rc = -1;
    d_->ClaimDevice(1000, &rc);
    ASSERT_EQ(rc, OPOS_SUCCESS);
    ASSERT_EQ(d_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1), OPOS_SUCCESS);
  }

  int32_t Create(int32_t vr, int32_t vc, int32_t vh, int32_t vw, int32_t wh, int32_t ww) {
    int32_t rc = -1;
    d_->CreateWindow(vr, vc, vh, vw, wh, ww, &rc);
    return rc;
  }
  int32_t Show(const std::string& text, int32_t attribute) {
    Bstr data(std::u16string(text.begin(), text.end()));
    int32_t rc = -1;
    d_->DisplayText(data, attribute, &rc);
    return rc;
  }

  // The plain 2 x 20 frames the display received from the absolute log
  // index `from` on, once at least `count` of them are there.
  std::vector<Frame> Frames(size_t from, size_t count) {
    std::vector<Frame> frames;
    auto collect = [&](const polesim::Display& d) {
      frames.clear();
      const auto& log = d.Log();
      for (size_t i = from > d.LogStart() ? from - d.LogStart() : 0; i + kFrameBytes <= log.size(); ++i) {
        if (log[i].byte != 0x0B) continue;
        Frame f{log[i].timeUs, "", ""};
        for (size_t k = 1; k < kFrameBytes; ++k) (k <= 20 ? f.row0 : f.row1) += static_cast<char>(log[i + k].byte);
        frames.push_back(f);
        i += kFrameBytes - 1;
      }
      return frames.size() >= count;
    };
    EXPECT_TRUE(sim_->WaitUntil(collect, 30000)) << "frames: " << frames.size();
    frames.resize(std::min(frames.size(), count));
    return frames;
  }
  // The mean time between the frames, in milliseconds.
  static double MeanPeriodMs(const std::vector<Frame>& frames) {
    if (frames.size() < 2) return 0;
    return double(frames.back().timeUs - frames.front().timeUs) / 1000.0 / double(frames.size() - 1);
  }

  claimtest::EventSink sink_;
};

TEST_F(AnimationOnSimulatorTest, LeftMarqueeFramesEveryUnitWait) {
  ASSERT_NO_FATAL_FAILURE(Start(polesim::Model::Normal, "Normal"));
  ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
  ASSERT_EQ(Show(kForty, 0), OPOS_SUCCESS);
  ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_MarqueeUnitWait, 300), OPOS_SUCCESS);
  ASSERT_TRUE(sim_->WaitTakenIn());
  const size_t from = sim_->BytesReceived();
  ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
  const std::vector<Frame> frames = Frames(from, 6);
  ASSERT_EQ(frames.size(), 6u);
  const std::string strip = std::string(20, ' ') + kForty;
  for (size_t k = 0; k < frames.size(); ++k) {
    EXPECT_EQ(frames[k].row0, strip.substr(k + 1, 20)) << "frame " << k + 1;
    EXPECT_EQ(frames[k].row1, std::string(20, ' '));
  }
  EXPECT_GE(MeanPeriodMs(frames), 270.0);
}

TEST_F(AnimationOnSimulatorTest, AKRM412MovesAtItsMinimumPeriod) {
  ASSERT_NO_FATAL_FAILURE(Start(polesim::Model::KRM412, "KRM412"));
  ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
  ASSERT_EQ(Show(kForty, 0), OPOS_SUCCESS);
  ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_MarqueeUnitWait, 50), OPOS_SUCCESS);
  int32_t stored = 0;
  d_->GetPropertyNumber(opos::PIDXDisp_MarqueeUnitWait, &stored);
  EXPECT_EQ(stored, 200);
  ASSERT_TRUE(sim_->WaitTakenIn());
  const size_t from = sim_->BytesReceived();
  ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
  const std::vector<Frame> frames = Frames(from, 4);
  EXPECT_GE(MeanPeriodMs(frames), 540.0);
}

TEST_F(AnimationOnSimulatorTest, BlinkingWindowTwoAlternatesAtTheMinimumBlinkPeriod) {
  ASSERT_NO_FATAL_FAILURE(Start(polesim::Model::Normal, "Normal"));
  ASSERT_EQ(Create(0, 0, 1, 20, 1, 20), OPOS_SUCCESS);
  ASSERT_EQ(Create(1, 0, 1, 20, 1, 20), OPOS_SUCCESS);
  // 100 ms is below the model's 300 ms minimum.
  ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_BlinkRate, 100), OPOS_SUCCESS);
  ASSERT_TRUE(sim_->WaitTakenIn());
  const size_t from = sim_->BytesReceived();
  ASSERT_EQ(Show("Sale", 1), OPOS_SUCCESS);
  // The text's own frame, then the timer's steps.
  std::vector<Frame> frames = Frames(from, 6);
  ASSERT_EQ(frames.size(), 6u);
  const std::string text = "Sale" + std::string(16, ' ');
  EXPECT_EQ(frames[0].row1, text);
  frames.erase(frames.begin());
  for (size_t k = 0; k < frames.size(); ++k)
    EXPECT_EQ(frames[k].row1, k % 2 == 0 ? std::string(20, ' ') : text) << "step " << k + 1;
  // The first step comes early; the period shows between the later ones.
  frames.erase(frames.begin());
  EXPECT_GE(MeanPeriodMs(frames), 270.0);
}

// Status events come on the monitor's thread; a handler that releases and
// closes there while three windows animate must return, and no step may
// follow.
TEST_F(AnimationOnSimulatorTest, AStatusHandlerReleasesAndClosesWhileWindowsAnimate) {
  ASSERT_NO_FATAL_FAILURE(Start(polesim::Model::Normal, "Normal"));
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Armed only while the application waits for it, as an application
    // does not use the object from two threads at once.
    std::atomic<bool> armed{false};
    std::atomic<bool> handled{false};
    sink_.OnStatus([&](int32_t status) {
      if (status != opos::OPOS_PS_OFF || !armed || handled) return;
      int32_t rc = -1;
      d_->ReleaseDevice(&rc);
      d_->CloseService(&rc);
      handled = true;
    });
    ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
    ASSERT_EQ(Show(kForty, 1), OPOS_SUCCESS);
    ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_MarqueeUnitWait, 200), OPOS_SUCCESS);
    ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
    ASSERT_EQ(Create(1, 0, 1, 10, 1, 10), OPOS_SUCCESS);
    ASSERT_EQ(Show("blink", 1), OPOS_SUCCESS);
    ASSERT_EQ(Create(1, 10, 1, 10, 1, 20), OPOS_SUCCESS);
    ASSERT_EQ(Show("both at once", 1), OPOS_SUCCESS);
    ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_MarqueeType, 4), OPOS_SUCCESS);
    // The windows animate: frames come after what the calls sent.
    ASSERT_TRUE(sim_->WaitTakenIn());
    ASSERT_TRUE(sim_->WaitForBytes(sim_->BytesReceived() + 2 * kFrameBytes)) << "the windows animate";
    armed = true;
    sim_->PowerOff();
    ASSERT_TRUE(claimtest::Eventually([&] { return handled.load(); }, 20000)) << "the handler returned";
    EXPECT_EQ(d_->runningCallbacks.load(), 0);
    for (int w = 1; w <= 3; ++w) {
      EXPECT_FALSE(d_->WindowTimerRuns(w, Kind::Marquee));
      EXPECT_FALSE(d_->WindowTimerRuns(w, Kind::Blink));
    }
    // What was written before the close may still be on its way.
    ASSERT_TRUE(sim_->WaitTakenIn());
    const size_t quiet = sim_->BytesReceived();
    ASSERT_TRUE(testsupport::WaitForTimerTicks(LongestStepMs(*d_), 2)) << "time for steps went by";
    EXPECT_EQ(sim_->BytesReceived(), quiet) << "nothing is sent after the close";
    sink_.OnStatus(nullptr);
    sim_->PowerOn();
    ASSERT_NO_FATAL_FAILURE(OpenWith(&sink_));
    ASSERT_NO_FATAL_FAILURE(ClaimAndEnable());
  }
}

}  // namespace
