// The property setters that reach the display: cursor, brightness and
// screen mode, with the text that follows them.
#include <string>

#include "display_test_support.h"

using namespace displaytest;
using opos::OPOS_E_DISABLED;
using opos::OPOS_E_NOTCLAIMED;
using opos::OPOS_SUCCESS;

namespace {

class SettersTest : public DisplayTest {
 protected:
  int32_t Set(int32_t index, int32_t number) { return d_->SetPropertyNumber(index, number); }
};

TEST_F(SettersTest, CursorSettersSendTheCursorCommandInWindowCoordinates) {
  struct Step {
    int32_t index, number;
    Bytes sent;
  };
  const Step steps[] = {
      {opos::PIDXDisp_CursorColumn, 5, B({0x1F, 0x24, 0x06, 0x01})},
      {opos::PIDXDisp_CursorRow, 1, B({0x1F, 0x24, 0x06, 0x02})},
      {opos::PIDXDisp_CursorColumn, 0, B({0x1F, 0x24, 0x01, 0x02})},
      {opos::PIDXDisp_CursorColumn, 5, B({0x1F, 0x24, 0x06, 0x02})},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.index << "=" << s.number);
    EXPECT_EQ(Set(s.index, s.number), OPOS_SUCCESS);
    EXPECT_EQ(Hex(Sent()), Hex(s.sent));
  }
  // Text goes on from there.
  ASSERT_EQ(Show(u"X"), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("", "     X")));

  // In a window the numbers stay window coordinates.
  int32_t rc = -1;
  d_->CreateWindow(1, 10, 1, 10, 1, 10, &rc);
  ASSERT_EQ(rc, OPOS_SUCCESS);
  Sent();
  EXPECT_EQ(Set(opos::PIDXDisp_CursorColumn, 2), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(B({0x1F, 0x24, 0x03, 0x02})));
}

TEST_F(SettersTest, DeviceBrightnessSendsTheLowByte) {
  struct Case {
    int32_t value;
    int sent;
  };
  for (const Case& c : {Case{0, 0x00}, Case{100, 0x64}, Case{0x1FF, 0xFF}, Case{-1, 0xFF}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Set(opos::PIDXDisp_DeviceBrightness, c.value), OPOS_SUCCESS);
    EXPECT_EQ(Hex(Sent()), Hex(B({0x1F, 0x58, c.sent})));
    EXPECT_EQ(d_->DeviceBrightness, c.value);
  }
}

TEST_F(SettersTest, ScreenModeAlreadyCurrentSendsNothing) {
  ASSERT_EQ(Show(u"KEEP"), OPOS_SUCCESS);
  Sent();
  EXPECT_EQ(Set(opos::PIDXDisp_ScreenMode, 0), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), "");
  EXPECT_EQ(WindowRow(0, 0).substr(0, 4), "KEEP");
}

TEST_F(SettersTest, ANewScreenModeClearsRedrawsSwitchesAndResizesWindowZero) {
  d_->screenModeTable[0] = {3, 4, 20};
  d_->screenModeCount = 1;
  ASSERT_EQ(Show(u"OLD"), OPOS_SUCCESS);
  int32_t rc = -1;
  d_->CreateWindow(1, 0, 1, 20, 1, 20, &rc);
  ASSERT_EQ(rc, OPOS_SUCCESS);
  ASSERT_EQ(Show(u"WINDOW"), OPOS_SUCCESS);
  Sent();

  EXPECT_EQ(Set(opos::PIDXDisp_ScreenMode, 3), OPOS_SUCCESS);
  // The current window (1) is cleared and the old-size display redrawn,
  // then the mode is switched.
  EXPECT_EQ(Hex(Sent()), Hex(Cat({PlainFrame("OLD", ""), B({0x1D, 0x49, 0x10, 0x01, 0x03})})));
  EXPECT_EQ(d_->CurrentWindow, 0);
  EXPECT_EQ(d_->DeviceRows, 4);
  EXPECT_EQ(d_->windows[0].Rows, 4);
  EXPECT_EQ(d_->windows[0].ViewportHeight, 4);

  // Text now uses all four rows.
  ASSERT_EQ(ShowAt(3, 0, u"FOUR"), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(Cat({PlainFrame("OLD", ""), Repeat(0x20, 20), Text("FOUR"), Repeat(0x20, 16)})));

  // A mode the display did not list switches without resizing.
  EXPECT_EQ(Set(opos::PIDXDisp_ScreenMode, 9), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(Cat({B({0x0B}), Repeat(0x20, 80), B({0x1D, 0x49, 0x10, 0x01, 0x09})})));
  EXPECT_EQ(d_->DeviceRows, 4);
}

TEST_F(SettersTest, ScreenModeLooksOnlyAtTheModesOfTheDisplaysLastList) {
  // A first claim listed two modes, the last one only the first of them.
  d_->screenModeTable[0] = {3, 4, 20};
  d_->screenModeTable[1] = {5, 1, 40};
  d_->screenModeCount = 1;
  EXPECT_EQ(Set(opos::PIDXDisp_ScreenMode, 5), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(Cat({PlainFrame("", ""), B({0x1D, 0x49, 0x10, 0x01, 0x05})})));
  EXPECT_EQ(d_->DeviceRows, 2) << "the size stays";
  EXPECT_EQ(d_->DeviceColumns, 20);
  EXPECT_EQ(d_->windows[0].Columns, 20);
}

TEST_F(SettersTest, ScreenModeNeedsAClaimedEnabledDevice) {
  d_->DeviceEnabled = false;
  EXPECT_EQ(Set(opos::PIDXDisp_ScreenMode, 3), OPOS_E_DISABLED);
  d_->Claimed = false;
  EXPECT_EQ(Set(opos::PIDXDisp_ScreenMode, 3), OPOS_E_NOTCLAIMED);
  EXPECT_EQ(Hex(Sent()), "");
}

}  // namespace
