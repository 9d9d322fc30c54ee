// The window stack on a 2 x 20 display: CreateWindow and its refusals,
// DestroyWindow, RefreshWindow, ClearText, and how ComposeWindow places a
// window's visible part into the device image.
#include <string>

#include "display_test_support.h"

using namespace displaytest;
using opos::OPOS_E_DISABLED;
using opos::OPOS_E_ILLEGAL;
using opos::OPOS_E_NOTCLAIMED;
using opos::OPOS_SUCCESS;

namespace {

struct Geometry {
  int32_t viewportRow, viewportColumn, viewportHeight, viewportWidth, windowHeight, windowWidth;
};

class WindowsTest : public DisplayTest {
 protected:
  int32_t Create(const Geometry& g) {
    int32_t rc = -1;
    const host::HRESULT hr = d_->CreateWindow(g.viewportRow, g.viewportColumn, g.viewportHeight,
                                              g.viewportWidth, g.windowHeight, g.windowWidth, &rc);
    EXPECT_EQ(hr, rc) << "the code itself is the status";
    return rc;
  }
  int32_t Destroy() {
    int32_t rc = -1;
    EXPECT_EQ(d_->DestroyWindow(&rc), host::S_OK);
    return rc;
  }
  int32_t Clear() {
    int32_t rc = -1;
    d_->ClearText(&rc);
    return rc;
  }
  int32_t Refresh(int32_t window) {
    int32_t rc = -1;
    EXPECT_EQ(d_->RefreshWindow(window, &rc), host::S_OK);
    return rc;
  }
};

TEST_F(WindowsTest, CreateWindowBuildsTheNextWindowAndPlacesTheCursor) {
  struct Case {
    const char* name;
    Geometry g;
    Bytes sent;
  };
  const Case cases[] = {
      {"wider than its viewport", {0, 0, 1, 20, 1, 40}, B({0x1F, 0x24, 0x01, 0x01})},
      {"taller than its viewport", {1, 0, 1, 20, 4, 20}, B({0x1F, 0x24, 0x01, 0x02})},
      {"beyond the device, inside the image", {6, 100, 2, 20, 2, 20}, B({0x1F, 0x24, 0x65, 0x07})},
      {"the largest window", {0, 0, 2, 20, 12, 20}, B({0x1F, 0x24, 0x01, 0x01})},
      {"the widest window", {0, 0, 1, 20, 1, 64}, B({0x1F, 0x24, 0x01, 0x01})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_EQ(Create(c.g), OPOS_SUCCESS);
    EXPECT_EQ(Hex(Sent()), Hex(c.sent));
    EXPECT_EQ(d_->CurrentWindow, 1);
    const poledrv::WindowRecord& w = d_->windows[1];
    EXPECT_TRUE(w.InUse);
    EXPECT_EQ(w.Rows, c.g.windowHeight);
    EXPECT_EQ(w.Columns, c.g.windowWidth);
    EXPECT_EQ(w.ViewportRow, c.g.viewportRow);
    EXPECT_EQ(w.ViewportColumn, c.g.viewportColumn);
    EXPECT_EQ(w.ViewportHeight, c.g.viewportHeight);
    EXPECT_EQ(w.ViewportWidth, c.g.viewportWidth);
    EXPECT_EQ(w.CursorRow, 0);
    EXPECT_EQ(w.CursorColumn, 0);
    EXPECT_EQ(w.BlinkRate, 300);
    EXPECT_EQ(w.MarqueeUnitWait, 300);
    EXPECT_EQ(w.FirstLatinColumn, -1);
    EXPECT_EQ(d_->Rows, 2) << "the copies are not reloaded";
    EXPECT_EQ(d_->Columns, 20);
  }
}

TEST_F(WindowsTest, CreateWindowRefusals) {
  struct Case {
    const char* name;
    bool claimed, enabled;
    Geometry g;
    int32_t result;
  };
  const Case cases[] = {
      {"not claimed", false, false, {0, 0, 1, 20, 1, 20}, OPOS_E_NOTCLAIMED},
      {"disabled", true, false, {0, 0, 1, 20, 1, 20}, OPOS_E_DISABLED},
      {"larger than the viewport both ways", true, true, {0, 0, 1, 10, 2, 20}, OPOS_E_ILLEGAL},
      {"viewport wider than Columns", true, true, {0, 0, 1, 21, 1, 21}, OPOS_E_ILLEGAL},
      {"viewport taller than Rows", true, true, {0, 0, 3, 20, 3, 20}, OPOS_E_ILLEGAL},
      {"more rows than the cell buffer", true, true, {0, 0, 1, 20, 13, 20}, OPOS_E_ILLEGAL},
      {"more columns than the cell buffer", true, true, {0, 0, 1, 20, 1, 65}, OPOS_E_ILLEGAL},
      {"an empty window", true, true, {0, 0, 1, 20, 0, 20}, OPOS_E_ILLEGAL},
      {"viewport below the image", true, true, {7, 0, 2, 20, 2, 20}, OPOS_E_ILLEGAL},
      {"viewport right of the image", true, true, {0, 110, 1, 20, 1, 20}, OPOS_E_ILLEGAL},
      {"viewport above the image", true, true, {-1, 0, 1, 20, 1, 20}, OPOS_E_ILLEGAL},
      {"viewport left of the image", true, true, {0, -1, 1, 20, 1, 20}, OPOS_E_ILLEGAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    d_->Claimed = c.claimed;
    d_->DeviceEnabled = c.enabled;
    d_->ResultCodeExtended = 77;
    EXPECT_EQ(Create(c.g), c.result);
    EXPECT_EQ(d_->ResultCode, c.result);
    EXPECT_EQ(d_->ResultCodeExtended, 77);
    EXPECT_EQ(d_->CurrentWindow, 0);
    EXPECT_FALSE(d_->windows[1].InUse);
    EXPECT_EQ(Hex(Sent()), "");
  }
}

TEST_F(WindowsTest, AFifthWindowDoesNotFitTheStack) {
  for (int w = 1; w <= 4; ++w) {
    ASSERT_EQ(Create({0, 0, 1, 20, 1, 20}), OPOS_SUCCESS) << w;
    EXPECT_EQ(d_->CurrentWindow, w);
  }
  Sent();
  EXPECT_EQ(Create({0, 0, 1, 20, 1, 20}), OPOS_E_ILLEGAL);
  EXPECT_EQ(d_->CurrentWindow, 4);
  EXPECT_EQ(Hex(Sent()), "");
}

TEST_F(WindowsTest, DestroyWindowDropsTheCurrentWindowAndReloadsTheCopiesFromWindowZero) {
  ASSERT_EQ(Create({0, 0, 1, 20, 1, 20}), OPOS_SUCCESS);
  ASSERT_EQ(Create({1, 0, 1, 10, 1, 30}), OPOS_SUCCESS);
  EXPECT_EQ(d_->CurrentWindow, 2);
  d_->windows[2].MarqueeSteps = 9;
  d_->windows[2].StepPending = true;
  d_->windows[0].CursorColumn = 7;
  d_->Rows = 5;  // stale copies, as a property read of another window leaves them
  d_->Columns = 30;
  d_->MarqueeUnitWait = 1000;
  Sent();

  EXPECT_EQ(Destroy(), OPOS_SUCCESS);
  EXPECT_EQ(d_->CurrentWindow, 1);
  EXPECT_EQ(d_->windows[2].MarqueeSteps, 0);
  EXPECT_FALSE(d_->windows[2].StepPending);
  EXPECT_TRUE(d_->windows[2].InUse) << "the record keeps its contents";
  EXPECT_EQ(d_->Rows, 2);
  EXPECT_EQ(d_->Columns, 20);
  EXPECT_EQ(d_->CursorColumn, 7);
  EXPECT_EQ(d_->MarqueeUnitWait, 300);
  EXPECT_EQ(Hex(Sent()), "") << "nothing is redrawn";

  EXPECT_EQ(Destroy(), OPOS_SUCCESS);
  EXPECT_EQ(Destroy(), OPOS_SUCCESS) << "window 0 stays";
  EXPECT_EQ(d_->CurrentWindow, 0);
  EXPECT_EQ(Hex(Sent()), "");
}

TEST_F(WindowsTest, TextInAWindowShowsInItsViewport) {
  ASSERT_EQ(Show(u"HELLO"), OPOS_SUCCESS);
  ASSERT_EQ(Create({1, 5, 1, 10, 1, 10}), OPOS_SUCCESS);
  Sent();
  // Twelve characters in a one-row window: the eleventh scrolls the row away.
  ASSERT_EQ(Show(u"0123456789AB"), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("HELLO", "     AB")));
  EXPECT_EQ(d_->windows[1].CursorRow, 0);
  EXPECT_EQ(d_->windows[1].CursorColumn, 2);
  EXPECT_EQ(d_->CursorRow, 1) << "device position of the cursor";
  EXPECT_EQ(d_->CursorColumn, 7);
}

TEST_F(WindowsTest, AWindowWiderThanItsViewportShowsItsFirstColumns) {
  ASSERT_EQ(Create({0, 0, 1, 10, 1, 20}), OPOS_SUCCESS);
  Sent();
  ASSERT_EQ(Show(u"abcdefghijklmnop"), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("abcdefghij", "")));
}

TEST_F(WindowsTest, ClearTextInWindowZeroSendsOnlyClearDisplay) {
  ASSERT_EQ(Show(u"HELLO", 2), OPOS_SUCCESS);
  d_->marqueeBuffers[0]->Cell(3, 100).unit0 = 'M';
  Sent();
  EXPECT_EQ(Clear(), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), "0C ");
  EXPECT_EQ(WindowRow(0, 0), std::string(20, ' '));
  EXPECT_EQ(d_->windows[0].Cell(0, 0), poledrv::DisplayCell::Blank()) << "reverse cleared too";
  EXPECT_EQ(ImageRow(0), std::string(20, ' '));
  EXPECT_EQ(d_->windows[0].CursorColumn, 0);
  EXPECT_EQ(d_->marqueeBuffers[0]->Cell(3, 100).unit0, 0x20);
}

TEST_F(WindowsTest, AWindowsMarqueeStripIsMadeWhenTheWindowIsFirstCreatedAndKept) {
  ASSERT_NE(d_->StripOf(0), nullptr);
  for (int32_t w = 1; w < poledrv::kWindowCount; ++w) EXPECT_EQ(d_->StripOf(w), nullptr) << "window " << w;
  ASSERT_EQ(Create({0, 0, 1, 10, 1, 20}), OPOS_SUCCESS);
  const poledrv::MarqueeBuffer* strip = d_->StripOf(1);
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(d_->StripOf(2), nullptr);
  // A timer step of the destroyed window may still read its strip.
  ASSERT_EQ(Destroy(), OPOS_SUCCESS);
  EXPECT_EQ(d_->StripOf(1), strip);
  ASSERT_EQ(Create({0, 0, 1, 10, 1, 20}), OPOS_SUCCESS);
  EXPECT_EQ(d_->StripOf(1), strip) << "the record's strip is used again";
}

TEST_F(WindowsTest, ClearTextInAnotherWindowRedrawsTheWholeDisplay) {
  ASSERT_EQ(Show(u"HELLO"), OPOS_SUCCESS);
  ASSERT_EQ(Create({1, 0, 1, 20, 1, 20}), OPOS_SUCCESS);
  ASSERT_EQ(Show(u"XY"), OPOS_SUCCESS);
  Sent();
  EXPECT_EQ(Clear(), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("HELLO", "")));
  EXPECT_EQ(d_->windows[1].CursorColumn, 0);
}

TEST_F(WindowsTest, ClearTextWhileTextIsCollectedForAMarquee) {
  d_->MarqueeType = d_->windows[0].MarqueeType = opos::DISP_MT_INIT;
  ASSERT_EQ(Show(u"LATER"), OPOS_SUCCESS);
  EXPECT_EQ(Clear(), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), "0C ");
  EXPECT_EQ(WindowRow(0, 0), std::string(20, ' '));
}

TEST_F(WindowsTest, RefreshWindowMakesAnyRecordCurrentAndRedraws) {
  ASSERT_EQ(Show(u"HELLO"), OPOS_SUCCESS);
  Sent();
  EXPECT_EQ(Refresh(2), OPOS_SUCCESS);
  EXPECT_EQ(d_->CurrentWindow, 2) << "even a window never created";
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("HELLO", "")));

  // A window hidden by another one comes back on top.
  d_->CurrentWindow = 0;
  ASSERT_EQ(Create({0, 0, 1, 20, 1, 20}), OPOS_SUCCESS);
  ASSERT_EQ(Show(u"TOP"), OPOS_SUCCESS);
  Sent();
  d_->ResultCodeExtended = 5;
  EXPECT_EQ(Refresh(0), OPOS_SUCCESS);
  EXPECT_EQ(d_->ResultCodeExtended, 0);
  EXPECT_EQ(d_->CurrentWindow, 0);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("HELLO", "")));

  for (int32_t window : {-1, 5, 1000}) {
    SCOPED_TRACE(window);
    EXPECT_EQ(Refresh(window), OPOS_E_ILLEGAL);
    EXPECT_EQ(d_->CurrentWindow, 0);
    EXPECT_EQ(Hex(Sent()), "");
  }
}

TEST_F(WindowsTest, ACurrentWindowOutsideTheRecordsWritesNothing) {
  for (int32_t window : {-1, 5}) {
    SCOPED_TRACE(window);
    d_->CurrentWindow = window;
    EXPECT_EQ(Show(u"X"), OPOS_E_ILLEGAL);
    EXPECT_EQ(ShowAt(0, 0, u"X"), OPOS_E_ILLEGAL);
    EXPECT_EQ(Clear(), OPOS_E_ILLEGAL);
    EXPECT_EQ(Create({0, 0, 1, 20, 1, 20}), OPOS_E_ILLEGAL);
    EXPECT_FALSE(d_->WriteCells(window, 1, 0));
    EXPECT_FALSE(d_->ComposeWindow(window));
    EXPECT_EQ(Hex(Sent()), "");
  }
}

// ComposeWindow on a window with scroll offsets, straight into the image.
TEST_F(WindowsTest, ComposeWindowWithScrollOffsets) {
  struct Case {
    const char* name;
    Geometry g;
    int32_t rowOffset, columnOffset;
    std::string image0, image1;    // device rows afterwards
    std::string window0, window1;  // window rows afterwards (what was lost)
  };
  const std::string r0 = "ABCDEFGHIJKLMNOPQRST", r1 = "abcdefghijklmnopqrst";
  const std::string blank(20, ' ');
  const Case cases[] = {
      {"fitting window scrolled up a row", {0, 0, 2, 20, 2, 20}, 1, 0, r1, blank, blank, r1},
      {"fitting window scrolled down a row", {0, 0, 2, 20, 2, 20}, -1, 0, blank, r0, r0, blank},
      {"tall window shows rows from the offset", {0, 0, 1, 20, 2, 20}, 1, 0, r1, "", r0, r1},
      {"wide window shows columns from the offset", {0, 0, 2, 10, 2, 20}, 0, 3,
       "DEFGHIJKLM" + std::string(10, ' '), "defghijklm" + std::string(10, ' '), r0, r1},
      {"offsets far outside the buffer", {0, 0, 2, 10, 2, 20}, 0, 500,
       blank, blank, r0, r1},
      // A window that fits both ways loses columns as well as rows.
      {"fitting window scrolled left past its width", {0, 0, 2, 20, 2, 20}, 0, 25,
       blank, blank, blank, blank},
      {"fitting window scrolled right", {0, 0, 2, 20, 2, 20}, 0, -3,
       "   ABCDEFGHIJKLMNOPQ", "   abcdefghijklmnopq", "ABCDEFGHIJKLMNOPQ   ", "abcdefghijklmnopq   "},
      // Taller than the viewport but exactly as wide: the columns a scroll
      // moved out are lost, and positions past the window's end show blank.
      {"tall window scrolled left", {0, 0, 1, 20, 2, 20}, 0, 3,
       "DEFGHIJKLMNOPQRST   ", "", "   DEFGHIJKLMNOPQRST", "   defghijklmnopqrst"},
      {"tall window scrolled right", {0, 0, 1, 20, 2, 20}, 0, -2,
       "  ABCDEFGHIJKLMNOPQR", "", "ABCDEFGHIJKLMNOPQR  ", "abcdefghijklmnopqr  "},
      // Shorter than its viewport: rows before the window's start show blank.
      {"short window scrolled down", {0, 0, 2, 20, 1, 20}, -1, 0, blank, r0, r0, r1},
      {"short window scrolled up", {0, 0, 2, 20, 1, 20}, 1, 0, blank, blank, r0, r1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_EQ(Create(c.g), OPOS_SUCCESS);
    poledrv::WindowRecord& w = d_->windows[1];
    for (int col = 0; col < 20; ++col) {
      w.Cell(0, col).unit0 = static_cast<uint16_t>(r0[static_cast<size_t>(col)]);
      w.Cell(1, col).unit0 = static_cast<uint16_t>(r1[static_cast<size_t>(col)]);
    }
    w.RowOffset = c.rowOffset;
    w.ColumnOffset = c.columnOffset;
    ASSERT_TRUE(d_->ComposeWindow(1));
    EXPECT_EQ(ImageRow(0), c.image0);
    if (!c.image1.empty()) {
      EXPECT_EQ(ImageRow(1), c.image1);
    }
    EXPECT_EQ(WindowRow(1, 0).substr(0, 20), c.window0);
    EXPECT_EQ(WindowRow(1, 1).substr(0, 20), c.window1);
  }
}

// Records that claim more than the buffers hold, as only code that bypasses
// CreateWindow can make them: every write stays inside the buffers.
TEST_F(WindowsTest, OversizedRecordsStayInsideTheBuffers) {
  poledrv::WindowRecord& w = d_->windows[3];
  w.InUse = true;
  w.Rows = 40;
  w.Columns = 300;
  w.ViewportRow = 6;
  w.ViewportColumn = 120;
  w.ViewportHeight = 40;
  w.ViewportWidth = 300;
  w.RowOffset = -3;
  w.ColumnOffset = 7;
  w.Cell(0, 0).unit0 = 'Q';
  EXPECT_TRUE(d_->ComposeWindow(3));
  EXPECT_EQ(d_->deviceImage.Cell(7, 127).unit0, 0x20);

  d_->CurrentWindow = 3;
  d_->DeviceRows = 50;
  d_->DeviceColumns = 500;
  EXPECT_EQ(Show(std::u16string(256, u'z')), OPOS_SUCCESS);
  const Bytes frame = Sent();
  EXPECT_EQ(frame.size(), 1u + 8u * 128u) << "the whole image and no more";
  EXPECT_EQ(w.CursorRow, 3) << "256 cells of a 64-column buffer";
  EXPECT_EQ(w.CursorColumn, 64);
}

}  // namespace

namespace {

TEST_F(WindowsTest, ReadCharacterAtCursorReadsTheStoredUnitAtTheWindowCursor) {
  int32_t rc = -1;
  d_->ClearText(&rc);
  ASSERT_EQ(rc, OPOS_SUCCESS);
  int32_t ch = -1;
  d_->ResultCodeExtended = 4242;
  d_->ReadCharacterAtCursor(&ch, &rc);
  EXPECT_EQ(rc, OPOS_SUCCESS);
  EXPECT_EQ(ch, 0x20);
  EXPECT_EQ(d_->ResultCodeExtended, 0);

  // The converted byte, not the character the application passed.
  d_->conversionCodePage = 437;
  ASSERT_EQ(ShowAt(1, 3, u"\u00e9"), OPOS_SUCCESS);
  d_->windows[0].CursorColumn = 3;
  d_->ReadCharacterAtCursor(&ch, &rc);
  EXPECT_EQ(ch, 0x82);

  // A cursor outside the cells cannot be read.
  for (int32_t column : {-1, 64, 1000}) {
    d_->windows[0].CursorColumn = column;
    ch = -1;
    d_->ReadCharacterAtCursor(&ch, &rc);
    EXPECT_EQ(rc, OPOS_E_ILLEGAL) << column;
    EXPECT_EQ(ch, -1);
  }
}

}  // namespace
