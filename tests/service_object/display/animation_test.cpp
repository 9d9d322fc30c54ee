// Scrolling, the marquee and blinking, byte for byte on a pty: ScrollText,
// the MarqueeType and MarqueeUnitWait setters, marquee steps driven one by
// one, the display's own marquee, and the frame and window fixes that keep
// the display showing what its cells hold.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "display_test_support.h"
#include "support/test_support.h"

using namespace displaytest;
using opos::OPOS_E_ILLEGAL;
using opos::OPOS_SUCCESS;
using Kind = CPOSLDisplay::TimerKind;

namespace {

const std::string kForty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

class AnimationTest : public DisplayTest {
 protected:
  int32_t Set(int32_t index, int32_t value) { return d_->SetPropertyNumber(index, value); }
  int32_t Get(int32_t index) {
    int32_t value = -1;
    d_->GetPropertyNumber(index, &value);
    return value;
  }
  int32_t Scroll(int32_t direction, int32_t units) {
    int32_t rc = -1;
    EXPECT_EQ(d_->ScrollText(direction, units, &rc), host::S_OK);
    return rc;
  }
  // Reopens the object on a device key of another model and size.
  void UseModel(const std::string& model, int rows, int columns) {
    WriteDeviceKey(rows, columns);
    ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE, kDeviceKey, "DeviceModel", model), host::ERROR_SUCCESS);
    Reset();
  }
  static std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }
  static std::string Pad(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
  }
};

TEST_F(AnimationTest, LeftMarqueeStepsOneColumnPerStepThroughTheStripAndWraps) {
  ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
  ASSERT_EQ(Show(U(kForty)), OPOS_SUCCESS);
  // A period far beyond the test: after the timer's first step the steps
  // are driven here, one by one.
  ASSERT_EQ(Set(opos::PIDXDisp_MarqueeUnitWait, 3'600'000), OPOS_SUCCESS);
  Sent();
  ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
  ASSERT_TRUE(d_->WindowTimerRuns(1, Kind::Marquee));
  const std::string strip = std::string(20, ' ') + kForty;
  auto frame = [&](int k) { return PlainFrame(strip.substr(static_cast<size_t>(k), 20), ""); };
  const std::string first = pty_->Receive(41, 5000);
  EXPECT_EQ(Hex(Bytes(first.begin(), first.end())), Hex(frame(1)));
  for (int k = 2; k <= 40; ++k) {
    d_->MarqueeTick(1);
    ASSERT_EQ(Hex(Sent()), Hex(frame(k))) << "step " << k;
  }
  EXPECT_EQ(Steps(1), 0) << "a whole pass brings the counter back";
  d_->MarqueeTick(1);
  EXPECT_EQ(Hex(Sent()), Hex(frame(1)));
  // Stopping keeps the last frame and sends nothing.
  ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 0), OPOS_SUCCESS);
  EXPECT_FALSE(d_->WindowTimerRuns(1, Kind::Marquee));
  EXPECT_EQ(Steps(1), 0);
  EXPECT_EQ(Hex(Sent()), "");
}

TEST_F(AnimationTest, StripsOfTheFourDirections) {
  // A 2-row window in a 1-row viewport for up and down, 1 x 4 in 1 x 2 for
  // left and right; what step s shows for each.
  struct Case {
    int32_t type;
    int32_t wh, ww, vw;
    std::string row0, row1;
    std::vector<std::string> steps;  // viewport row 0 after steps 1, 2, ...
  };
  const Case cases[] = {
      {1, 2, 2, 2, "ab", "cd", {"ab", "cd", "ab"}},  // up: a blank row, then the window rows
      {2, 2, 2, 2, "ab", "cd", {"cd", "ab", "cd"}},  // down: the last row comes first
      {3, 1, 4, 2, "abcd", "", {" a", "ab", "bc", "cd", " a"}},
      {4, 1, 4, 2, "abcd", "", {"d ", "cd", "bc", "ab", "d "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Reset();
    ASSERT_EQ(Create(0, 0, 1, c.vw, c.wh, c.ww), OPOS_SUCCESS);
    ASSERT_EQ(Show(U(c.row0 + c.row1)), OPOS_SUCCESS);
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeUnitWait, 3'600'000), OPOS_SUCCESS);
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, c.type), OPOS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(AwaitFirstMarqueeStep(1));
    for (size_t s = 1; s < c.steps.size(); ++s) {
      d_->MarqueeTick(1);
      EXPECT_EQ(ImageRow(0).substr(0, static_cast<size_t>(c.vw)), c.steps[s]) << "step " << s + 1;
    }
  }
}

TEST_F(AnimationTest, MarqueeTypeRefusesAWindowWithoutRoom) {
  struct Case {
    int32_t wh, ww, type, extended;
  };
  const Case cases[] = {{1, 20, 3, 10010}, {1, 20, 4, 10010}, {1, 40, 1, 10011}, {1, 40, 2, 10011}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Reset();
    ASSERT_EQ(Create(0, 0, 1, 20, c.wh, c.ww), OPOS_SUCCESS);
    Sent();
    EXPECT_EQ(Set(opos::PIDXDisp_MarqueeType, c.type), OPOS_E_ILLEGAL);
    EXPECT_EQ(Get(opos::PIDX_ResultCodeExtended), c.extended);
    EXPECT_EQ(Get(opos::PIDXDisp_MarqueeType), 0);
    EXPECT_FALSE(d_->WindowTimerRuns(1, Kind::Marquee));
    EXPECT_EQ(Hex(Sent()), "");
  }
}

TEST_F(AnimationTest, MarqueeTypeOutsideItsValuesIsRefusedAndLeftAsItWas) {
  // From a still window and from one collecting text in init: the value
  // stays, nothing moves or reaches the display, and text goes on.
  for (const int32_t current : {0, 5}) {
    for (const int32_t type : {-1, 6, 99, INT32_MIN, INT32_MAX}) {
      SCOPED_TRACE(testing::Message() << current << " then " << type);
      Reset();
      ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
      ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, current), OPOS_SUCCESS);
      Sent();
      d_->failureReason.clear();
      EXPECT_EQ(Set(opos::PIDXDisp_MarqueeType, type), OPOS_E_ILLEGAL);
      EXPECT_EQ(Get(opos::PIDX_ResultCodeExtended), 0);
      EXPECT_EQ(d_->failureReason, "MarqueeType " + std::to_string(type) +
                                       " is none of 0 (none), 1 (up), 2 (down), 3 (left), 4 (right), 5 (init)");
      EXPECT_EQ(Get(opos::PIDXDisp_MarqueeType), current);
      EXPECT_EQ(d_->windows[1].MarqueeType, current);
      EXPECT_FALSE(d_->WindowTimerRuns(1, Kind::Marquee));
      EXPECT_EQ(Hex(Sent()), "");
      EXPECT_EQ(Show(U(kForty)), OPOS_SUCCESS);
    }
  }
}

TEST_F(AnimationTest, WindowsZeroAndFourBuildTheStripButNeverMove) {
  // Window 0 made wider than its viewport, and window 4 on top of the stack.
  d_->windows[0].Columns = 40;
  ASSERT_EQ(Show(U(kForty)), OPOS_SUCCESS);
  ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
  EXPECT_EQ(d_->marqueeBuffers[0]->Cell(0, 20).unit0, 'A');
  EXPECT_FALSE(d_->WindowTimerRuns(0, Kind::Marquee));
  ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 0), OPOS_SUCCESS);

  for (int w = 1; w <= 3; ++w) ASSERT_EQ(Create(0, 0, 1, 20, 1, 20), OPOS_SUCCESS);
  ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
  ASSERT_EQ(d_->CurrentWindow, 4);
  ASSERT_EQ(Show(U(kForty), 1), OPOS_SUCCESS);
  ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
  EXPECT_EQ(d_->marqueeBuffers[4]->Cell(0, 59).unit0, 'n');
  EXPECT_FALSE(d_->WindowTimerRuns(4, Kind::Marquee));
  EXPECT_FALSE(d_->WindowTimerRuns(4, Kind::Blink));
  Sent();
  ASSERT_TRUE(testsupport::WaitForTimerTicks(LongestStepMs(*d_), 2)) << "time for steps went by";
  EXPECT_EQ(Hex(Sent()), "") << "nothing moves";
}

TEST_F(AnimationTest, MarqueeUnitWaitIsClampedAndSetsThePeriod) {
  struct Case {
    std::string model;
    int32_t value, stored, period;
  };
  const Case cases[] = {
      {"Normal", 50, 200, 200}, {"Normal", 300, 300, 300}, {"KRM412", 50, 200, 600}, {"KRM412", 900, 900, 900},
      {"KT708", 200, 200, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " " + std::to_string(c.value));
    UseModel(c.model, 2, 20);
    // Window 0 keeps its wait.
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeUnitWait, c.value), OPOS_SUCCESS);
    EXPECT_EQ(Get(opos::PIDXDisp_MarqueeUnitWait), 300);
    ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeUnitWait, c.value), OPOS_SUCCESS);
    EXPECT_EQ(Get(opos::PIDXDisp_MarqueeUnitWait), c.stored);
    EXPECT_EQ(d_->MarqueeUnitWait, c.stored);
    EXPECT_EQ(d_->marqueePeriod, c.period);
  }
}

TEST_F(AnimationTest, ANewUnitWaitRestartsARunningMarqueeWhereItWas) {
  ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
  ASSERT_EQ(Show(U(kForty)), OPOS_SUCCESS);
  ASSERT_EQ(Set(opos::PIDXDisp_MarqueeUnitWait, 3'600'000), OPOS_SUCCESS);
  ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(AwaitFirstMarqueeStep(1));
  d_->MarqueeTick(1);
  d_->MarqueeTick(1);
  Sent();
  ASSERT_EQ(Steps(1), 3);
  ASSERT_EQ(Set(opos::PIDXDisp_MarqueeUnitWait, 3'500'000), OPOS_SUCCESS);
  EXPECT_TRUE(d_->WindowTimerRuns(1, Kind::Marquee));
  // The restarted timer's first step follows at once and goes on from step 3.
  const std::string got = pty_->Receive(41, 5000);
  const std::string strip = std::string(20, ' ') + kForty;
  EXPECT_EQ(Hex(Bytes(got.begin(), got.end())), Hex(PlainFrame(strip.substr(4, 20), "")));
}

TEST_F(AnimationTest, ScrollTextRoomAndBlanking) {
  // A 4-row window in a 2-row viewport scrolls up by its room only.
  ASSERT_EQ(Create(0, 0, 2, 20, 4, 20), OPOS_SUCCESS);
  for (int32_t r = 0; r < 4; ++r) ASSERT_EQ(ShowAt(r, 0, u"row" + std::u16string(1, u'0' + r)), OPOS_SUCCESS);
  Sent();
  EXPECT_EQ(Scroll(1, 5), OPOS_SUCCESS);
  EXPECT_EQ(d_->windows[1].RowOffset, 2);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("row2", "row3")));
  EXPECT_EQ(Scroll(1, 5), OPOS_SUCCESS);
  EXPECT_EQ(d_->windows[1].RowOffset, 2);
  EXPECT_EQ(Hex(Sent()), "") << "no room: nothing moves";
  EXPECT_EQ(Scroll(2, 1), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("row1", "row2")));
  for (int32_t units : {0, -3}) {
    EXPECT_EQ(Scroll(2, units), OPOS_SUCCESS);
    EXPECT_EQ(d_->windows[1].RowOffset, 1) << units;
  }
  EXPECT_EQ(Scroll(7, 1), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), "");

  // A window that fits its viewport loses what leaves it, for good.
  Reset();
  ASSERT_EQ(Create(0, 0, 1, 20, 1, 20), OPOS_SUCCESS);
  ASSERT_EQ(Show(u"ABCDEFGHIJKLMNOPQRST"), OPOS_SUCCESS);
  Sent();
  EXPECT_EQ(Scroll(3, 3), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("DEFGHIJKLMNOPQRST", "")));
  EXPECT_EQ(d_->windows[1].CursorColumn, 23) << "the cursor moves with the text";
  EXPECT_EQ(Scroll(4, 3), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("   DEFGHIJKLMNOPQRST", "")));
}

TEST_F(AnimationTest, ScrollTextRefusesAMovingOrCollectingWindow) {
  ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
  for (int32_t type : {5, 3}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, type), OPOS_SUCCESS);
    d_->ResultCodeExtended = 1;
    Sent();
    EXPECT_EQ(Scroll(3, 1), OPOS_E_ILLEGAL);
    EXPECT_EQ(Get(opos::PIDX_ResultCodeExtended), 0);
    EXPECT_EQ(d_->windows[1].ColumnOffset, 0);
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 0), OPOS_SUCCESS);
  }
}

TEST_F(AnimationTest, HardwareMarqueeStartAndStopBytes) {
  struct Case {
    const char* name;
    std::string model;
    int32_t firmware, characterSet, viewportRow, type;
    bool unicode;
    Bytes start;  // before the row's text
    Bytes end;
    Bytes stop;
  };
  const Bytes cr = B({0x0D});
  const Case cases[] = {
      {"KR605 line 1 left", "KR605", 183000, 437, 0, 3, false, B({0x1B, 0x75, 0x44}), cr, B({0x0C})},
      {"KR605 line 2 left", "KR605", 183000, 437, 1, 3, false, B({0x1B, 0x75, 0x4A}), cr, B({0x0C})},
      {"KR605 line 1 right", "KR605", 200000, 437, 0, 4, false, B({0x1B, 0x07}), cr, B({0x0C})},
      {"KR517 right-to-left left", "KR517", 300000, 1256, 0, 3, false, B({0x1B, 0x07}), cr, B({0x1B, 0x61, 0x02})},
      {"KR517 line 2 right", "KR517", 300000, 1255, 1, 4, false, B({0x1B, 0x0B}), cr, B({0x1B, 0x61, 0x04})},
      {"KR517 modern", "KR517", 300001, 1256, 1, 4, true, B({0x1B, 0x77, 0x02, 0x02}), B({0, 0}),
       B({0x1B, 0x77, 0x00, 0x02})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseModel(c.model, 2, 20);
    d_->firmwareVersion = c.firmware;
    d_->CharacterSet = c.characterSet;
    ASSERT_EQ(Create(c.viewportRow, 0, 1, 20, 1, 40), OPOS_SUCCESS);
    ASSERT_EQ(Show(u"Hi"), OPOS_SUCCESS);
    d_->unicodeMode = c.unicode;
    Sent();
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, c.type), OPOS_SUCCESS);
    // The row's 40 cells: 'H', 'i' and 38 spaces, each unit as two bytes
    // in Unicode text, else as its byte.
    Bytes text;
    for (char ch : "Hi" + std::string(38, ' ')) {
      text.push_back(static_cast<uint8_t>(ch));
      if (c.unicode) text.push_back(0);
    }
    EXPECT_EQ(Hex(Sent()), Hex(Cat({c.start, text, c.end})));
    EXPECT_FALSE(d_->WindowTimerRuns(1, Kind::Marquee)) << "the display scrolls by itself";
    EXPECT_EQ(d_->hardwareMarqueeLine, c.viewportRow + 1);
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 0), OPOS_SUCCESS);
    EXPECT_EQ(Hex(Sent()), Hex(c.stop));
  }
}

// The line of the display's own marquee belongs to the window that started
// it: once that marquee has ended, MarqueeType on another window neither
// clears the display (the KR605's stop) nor stops anything first.
TEST_F(AnimationTest, ADisplayMarqueeIsForgottenWithTheMarqueeItBelongsTo) {
  struct Case {
    const char* how;
    std::function<void()> end;
  };
  auto destroy = [&] {
    int32_t rc = -1;
    d_->DestroyWindow(&rc);
    ASSERT_EQ(rc, OPOS_SUCCESS);
  };
  const std::vector<Case> cases = {
      {"window destroyed", destroy},
      {"released and claimed again",
       [&] {
         int32_t rc = -1;
         d_->ReleaseDevice(&rc);
         ASSERT_EQ(rc, OPOS_SUCCESS);
         ASSERT_TRUE(d_->commPort.Open(kCom, 9600));
         ClaimedAndEnabled(*d_);
       }},
      {"closed", [&] {
         int32_t rc = -1;
         d_->CloseService(&rc);
         ASSERT_TRUE(d_->commPort.Open(kCom, 9600));
       }},
      {"screen mode changed",
       [&] {
         d_->screenModeTable[0] = {3, 2, 20};
         d_->screenModeCount = 1;
         ASSERT_EQ(Set(opos::PIDXDisp_ScreenMode, 3), OPOS_SUCCESS);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    UseModel("KR605", 2, 20);
    d_->firmwareVersion = 183000;
    ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
    ASSERT_EQ(Show(u"Hi"), OPOS_SUCCESS);
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
    ASSERT_EQ(d_->hardwareMarqueeLines[1], 1);
    c.end();
    if (d_->CurrentWindow != 0) destroy();
    ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
    ASSERT_EQ(Show(u"Fresh"), OPOS_SUCCESS);
    Sent();
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 0), OPOS_SUCCESS);
    EXPECT_EQ(Hex(Sent()), "") << "nothing ran here to stop";
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
    const Bytes sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(Hex(Bytes(sent.begin(), sent.begin() + 3)), "1B 75 44 ") << "started without a clear first";
  }
}

// A marquee set while the device is disabled, or running when it was
// disabled, moves once the device is enabled; text is refused meanwhile
// because the window's marquee is set.
TEST_F(AnimationTest, AMarqueeSetWhileDisabledRunsOnceEnabled) {
  ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
  ASSERT_EQ(Show(U(kForty)), OPOS_SUCCESS);
  ASSERT_EQ(Set(opos::PIDX_DeviceEnabled, 0), OPOS_SUCCESS);
  ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
  EXPECT_FALSE(d_->WindowTimerRuns(1, Kind::Marquee));
  Sent();
  ASSERT_EQ(Set(opos::PIDX_DeviceEnabled, 1), OPOS_SUCCESS);
  EXPECT_TRUE(d_->WindowTimerRuns(1, Kind::Marquee));
  const std::string strip = std::string(20, ' ') + kForty;
  const std::string first = pty_->Receive(41, 5000);
  EXPECT_EQ(Hex(Bytes(first.begin(), first.end())), Hex(PlainFrame(strip.substr(1, 20), "")));
  EXPECT_EQ(Show(u"more"), OPOS_E_ILLEGAL);
  EXPECT_EQ(d_->ResultCodeExtended, opos::EXT_DISPLAYTEXT_MARQUEE);

  // Disabled and enabled again, it starts over; stopped, it stays still.
  ASSERT_EQ(Set(opos::PIDX_DeviceEnabled, 0), OPOS_SUCCESS);
  EXPECT_FALSE(d_->WindowTimerRuns(1, Kind::Marquee));
  ASSERT_EQ(Set(opos::PIDX_DeviceEnabled, 1), OPOS_SUCCESS);
  EXPECT_TRUE(d_->WindowTimerRuns(1, Kind::Marquee));
  ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 0), OPOS_SUCCESS);
  ASSERT_EQ(Set(opos::PIDX_DeviceEnabled, 0), OPOS_SUCCESS);
  ASSERT_EQ(Set(opos::PIDX_DeviceEnabled, 1), OPOS_SUCCESS);
  EXPECT_FALSE(d_->WindowTimerRuns(1, Kind::Marquee));

  // A destroyed window's marquee does not come back.
  ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
  int32_t rc = -1;
  d_->DestroyWindow(&rc);
  ASSERT_EQ(Set(opos::PIDX_DeviceEnabled, 0), OPOS_SUCCESS);
  ASSERT_EQ(Set(opos::PIDX_DeviceEnabled, 1), OPOS_SUCCESS);
  EXPECT_FALSE(d_->WindowTimerRuns(1, Kind::Marquee));
}

TEST_F(AnimationTest, WithoutADisplayCommandTheMarqueeRunsInSoftware) {
  struct Case {
    const char* name;
    int32_t firmware, viewportRow, type, windowRows, windowColumns;
  };
  const Case cases[] = {
      {"firmware below the display's marquee", 182999, 0, 3, 1, 40},
      {"up has no display command", 183000, 0, 1, 2, 20},
      {"right on line 3 has none", 183000, 2, 4, 1, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseModel("KR605", 4, 20);
    d_->firmwareVersion = c.firmware;
    ASSERT_EQ(Create(c.viewportRow, 0, 1, 20, c.windowRows, c.windowColumns), OPOS_SUCCESS);
    Sent();
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, c.type), OPOS_SUCCESS);
    EXPECT_TRUE(d_->WindowTimerRuns(1, Kind::Marquee));
    const std::string got = pty_->Receive(1, 5000);
    EXPECT_EQ(Hex(Bytes(got.begin(), got.end())), "0B ") << "a frame, not a display command";
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 0), OPOS_SUCCESS);
    EXPECT_FALSE(d_->WindowTimerRuns(1, Kind::Marquee));
    Sent();
    EXPECT_EQ(Hex(Sent()), "") << "no clear command for a software marquee";
  }
}

TEST_F(AnimationTest, BlinkPeriodIsTheLargerOfBlinkRateAndTheModelsMinimum) {
  struct Case {
    std::string model;
    int32_t blinkRate, period;
  };
  const Case cases[] = {{"Normal", 100, 300}, {"Normal", 500, 500}, {"KRM412", 300, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " " + std::to_string(c.blinkRate));
    UseModel(c.model, 2, 20);
    ASSERT_EQ(Create(0, 0, 1, 20, 1, 20), OPOS_SUCCESS);
    ASSERT_EQ(Create(1, 0, 1, 20, 1, 20), OPOS_SUCCESS);
    ASSERT_EQ(Set(opos::PIDXDisp_BlinkRate, c.blinkRate), OPOS_SUCCESS);
    ASSERT_EQ(Show(u"blink", 1), OPOS_SUCCESS);
    EXPECT_TRUE(d_->WindowTimerRuns(2, Kind::Blink));
    EXPECT_EQ(d_->blinkPeriod, c.period);
  }
}

TEST_F(AnimationTest, BlinkStepsAlternateTextAndBlank) {
  ASSERT_EQ(Create(0, 0, 1, 20, 1, 20), OPOS_SUCCESS);
  ASSERT_EQ(Create(1, 0, 1, 20, 1, 20), OPOS_SUCCESS);
  ASSERT_EQ(Set(opos::PIDXDisp_BlinkRate, 3'600'000), OPOS_SUCCESS);
  Sent();
  ASSERT_EQ(Show(u"blink", 1), OPOS_SUCCESS);
  // After the timer's own first step (to blank) each tick flips the phase.
  ASSERT_NO_FATAL_FAILURE(AwaitFirstStep([](auto& w) { return w[2].ShownBlinkPhase; }));
  for (int i = 0; i < 4; ++i) {
    const bool blank = !Animated([](auto& w) { return w[2].ShownBlinkPhase; });
    d_->BlinkTick(2);
    EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("", blank ? "" : "blink"))) << i;
  }
  // Text without blink stops it and shows the text.
  ASSERT_EQ(Show(u"!", 0), OPOS_SUCCESS);
  EXPECT_FALSE(d_->WindowTimerRuns(2, Kind::Blink));
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("", "blink!")));
}

TEST_F(AnimationTest, EveryStopEndsTheTimersAndNoStepFollows) {
  using Stop = std::function<void(CPOSLDisplay&)>;
  struct Case {
    const char* name;
    Stop stop;
  };
  int32_t rc = -1;
  const Case cases[] = {
      {"ClearText", [&](CPOSLDisplay& d) { d.ClearText(&rc); }},
      {"DestroyWindow", [&](CPOSLDisplay& d) { d.DestroyWindow(&rc); }},
      {"disable", [](CPOSLDisplay& d) { d.SetPropertyNumber(opos::PIDX_DeviceEnabled, 0); }},
      {"ScreenMode", [](CPOSLDisplay& d) { d.SetPropertyNumber(opos::PIDXDisp_ScreenMode, 0); }},
      {"ReleaseDevice", [&](CPOSLDisplay& d) { d.ReleaseDevice(&rc); }},
      {"CloseService", [&](CPOSLDisplay& d) { d.CloseService(&rc); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Window 1 blinks and moves at once, both at the shortest periods.
    ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
    ASSERT_EQ(Set(opos::PIDXDisp_BlinkRate, 100), OPOS_SUCCESS);
    ASSERT_EQ(Show(U(kForty), 1), OPOS_SUCCESS);
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeUnitWait, 200), OPOS_SUCCESS);
    ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
    // ClearText refuses a moving window: there the marquee is stopped first.
    const bool moving = std::string(c.name) != "ClearText";
    if (!moving) {
      ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 0), OPOS_SUCCESS);
    }
    // The timers have made their first steps.
    ASSERT_NO_FATAL_FAILURE(
        AwaitFirstStep([moving](auto& w) { return w[1].ShownBlinkPhase && (!moving || w[1].MarqueeSteps >= 1); }));
    const uint32_t period = LongestStepMs(*d_);
    c.stop(*d_);
    EXPECT_FALSE(d_->WindowTimerRuns(1, Kind::Marquee));
    EXPECT_FALSE(d_->WindowTimerRuns(1, Kind::Blink));
    EXPECT_EQ(d_->runningCallbacks.load(), 0);
    EXPECT_EQ(d_->windows[1].LastAttribute, 0);
    Sent();
    ASSERT_TRUE(testsupport::WaitForTimerTicks(period, 2)) << "time for steps went by";
    EXPECT_EQ(Hex(Sent()), "") << "no step after the stop";
  }
}

TEST_F(AnimationTest, NoTimerStartsOnADisabledOrClosedDevice) {
  ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
  int32_t rc = -1;
  d_->CloseService(&rc);
  ASSERT_TRUE(d_->Claimed) << "closing leaves Claimed as it was";
  EXPECT_EQ(Set(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
  EXPECT_FALSE(d_->WindowTimerRuns(1, Kind::Marquee));
  Reset();
  ASSERT_EQ(Create(0, 0, 1, 20, 1, 40), OPOS_SUCCESS);
  ASSERT_EQ(Set(opos::PIDX_DeviceEnabled, 0), OPOS_SUCCESS);
  EXPECT_EQ(Set(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
  EXPECT_FALSE(d_->WindowTimerRuns(1, Kind::Marquee));
  ASSERT_EQ(Set(opos::PIDXDisp_MarqueeType, 0), OPOS_SUCCESS);
  ASSERT_EQ(Set(opos::PIDX_DeviceEnabled, 1), OPOS_SUCCESS);
  EXPECT_EQ(Set(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
  EXPECT_TRUE(d_->WindowTimerRuns(1, Kind::Marquee)) << "enabled again";
}

// ---- Frames that leave the display as their cells show it ----

TEST_F(AnimationTest, AReverseCommandLeavesTheStateUnknownAndFramesEndNormal) {
  // The whole display stays normal but for the Z.
  ASSERT_EQ(ShowAt(1, 19, u"Z", 2), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(Cat({B({0x0B, 0x1F, 0x72, 0x01, 0x1F, 0x72, 0x00}), Repeat(' ', 39),
                                  B({0x1F, 0x72, 0x01, 'Z', 0x1F, 0x72, 0x00})})));
  // The next frame starts normal and needs no switch before the first cell.
  ASSERT_EQ(ShowAt(0, 0, u"a", 0), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(Cat({B({0x0B, 'a'}), Repeat(' ', 38), B({0x1F, 0x72, 0x01, 'Z', 0x1F, 0x72, 0x00})})));
}

TEST_F(AnimationTest, TextWithoutBlinkEndsTheBlinkOfWindowZero) {
  ASSERT_EQ(Show(u"AB", 1), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(Cat({B({0x0B, 0x1F, 0x45, 0x06, 'A', 'B'}), Repeat(' ', 38)})));
  ASSERT_EQ(Show(u"C", 0), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(Cat({B({0x0B, 0x1F, 0x45, 0x00, 'A', 'B', 'C'}), Repeat(' ', 37)})));
  ASSERT_EQ(Show(u"D", 0), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(Cat({B({0x0B, 'A', 'B', 'C', 'D'}), Repeat(' ', 36)}))) << "stopped once";
}

TEST_F(AnimationTest, CreateWindowBlanksEveryCellOfItsRecord) {
  ASSERT_EQ(Create(0, 0, 1, 20, 12, 20), OPOS_SUCCESS);
  ASSERT_EQ(Show(U(std::string(12 * 20, 'x'))), OPOS_SUCCESS);
  int32_t rc = -1;
  d_->DestroyWindow(&rc);
  ASSERT_EQ(Create(0, 0, 1, 20, 12, 20), OPOS_SUCCESS);
  for (int r = 0; r < poledrv::kWindowCellRows; ++r)
    for (int c = 0; c < poledrv::kWindowCellColumns; ++c)
      ASSERT_EQ(d_->windows[1].Cell(r, c), poledrv::DisplayCell::Blank()) << r << "," << c;
  Sent();
  EXPECT_EQ(Scroll(1, 11), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("", ""))) << "scrolling brings nothing back";
}

TEST_F(AnimationTest, ANarrowedWindowShowsBlankBeyondItsColumns) {
  UseModel("KR605", 4, 32);
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  ASSERT_EQ(Show(U(thirty)), OPOS_SUCCESS);
  EXPECT_EQ(Get(opos::PIDXDisp_Columns), 20);
  int32_t rc = -1;
  d_->ClearText(&rc);
  ASSERT_EQ(rc, OPOS_SUCCESS);
  ASSERT_EQ(Show(U(thirty)), OPOS_SUCCESS);
  EXPECT_EQ(ImageRow(0), Pad(thirty.substr(0, 20), 32));
  EXPECT_EQ(ImageRow(1), Pad(thirty.substr(20), 32));
}

}  // namespace
