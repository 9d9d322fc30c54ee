// The window model: the current window and its property copies, creating
// and dropping windows on the window stack, scrolling, clearing and
// redrawing a window, composing a window's visible part into the device
// image, and the screen modes that resize the device and window 0.
#include <algorithm>
#include <array>
#include <cstdint>

#include "core/opos.h"
#include "core/poslDisplay.h"
#include "device/commandSet.h"
#include "display/engineSupport.h"
#include "sys/time.h"

using namespace host;
using opos::DISP_MT_INIT;
using opos::DISP_MT_NONE;
using opos::OPOS_E_DISABLED;
using opos::OPOS_E_ILLEGAL;
using opos::OPOS_E_NOTCLAIMED;
using opos::OPOS_SUCCESS;
using poledrv::DisplayCell;
using poledrv::kImageColumns;
using poledrv::kImageRows;
using poledrv::kWindowCellColumns;
using poledrv::kWindowCellRows;
using poledrv::kWindowCount;
using poledrv::SemaphoreGuard;
using poledrv::WindowRecord;

poledrv::WindowRecord* CPOSLDisplay::WindowAt(int32_t w) {
  if (w < 0 || w >= kWindowCount) return nullptr;
  return &windows[static_cast<size_t>(w)];
}

WindowRecord* CPOSLDisplay::CurrentRecord() { return WindowAt(CurrentWindow); }

void CPOSLDisplay::LoadCurrentWindowCopies(int32_t window) {
  const WindowRecord* record = WindowAt(window);
  if (!record) return;
  const WindowRecord& w = *record;
  Rows = w.Rows;
  Columns = w.Columns;
  CursorRow = w.CursorRow;
  CursorColumn = w.CursorColumn;
  BlinkRate = w.BlinkRate;
  InterCharacterWait = w.InterCharacterWait;
  MarqueeFormat = w.MarqueeFormat;
  MarqueeRepeatWait = w.MarqueeRepeatWait;
  MarqueeType = w.MarqueeType;
  MarqueeUnitWait = w.MarqueeUnitWait;
}

void CPOSLDisplay::FitWindowZero(int32_t rows, int32_t columns) {
  WindowRecord& w0 = windows[0];
  w0.Rows = rows;
  w0.Columns = columns;
  w0.CursorRow = 0;
  w0.CursorColumn = 0;
  w0.ViewportHeight = DeviceRows;
  w0.ViewportWidth = DeviceColumns;
}

HRESULT CPOSLDisplay::CreateWindow(int32_t ViewportRow, int32_t ViewportColumn,
                                   int32_t ViewportHeight, int32_t ViewportWidth,
                                   int32_t WindowHeight, int32_t WindowWidth, int32_t* pRC) {
  const int32_t refused = CheckEntry();
  if (refused != OPOS_SUCCESS) return FinishWithCode(refused, pRC);
  // A window may exceed its viewport in one direction only, and a viewport
  // may not be larger than the current window.
  if (ViewportHeight < WindowHeight && ViewportWidth < WindowWidth)
    return FinishWithCode(OPOS_E_ILLEGAL, pRC);
  if (ViewportWidth > Columns || ViewportHeight > Rows) return FinishWithCode(OPOS_E_ILLEGAL, pRC);
  // The fixed buffers set the rest: a free record above the current window,
  // a window that fits the cell buffer and a viewport inside the device
  // image. The marquee strip (24 x 384) then always holds window plus
  // viewport.
  const bool stackFull = CurrentWindow < 0 || CurrentWindow >= kWindowCount - 1;
  const bool windowTooLarge = WindowHeight < 1 || WindowWidth < 1 ||
                              WindowHeight > kWindowCellRows || WindowWidth > kWindowCellColumns;
  const bool viewportOutside = ViewportRow < 0 || ViewportColumn < 0 || ViewportHeight < 0 ||
                               ViewportWidth < 0 || ViewportRow > kImageRows - ViewportHeight ||
                               ViewportColumn > kImageColumns - ViewportWidth;
  if (stackFull || windowTooLarge || viewportOutside) return FinishWithCode(OPOS_E_ILLEGAL, pRC);
  const size_t record = static_cast<size_t>(CurrentWindow + 1);
  if (!marqueeBuffers[record]) {
    std::unique_ptr<poledrv::MarqueeBuffer> strip(new (std::nothrow) poledrv::MarqueeBuffer);
    if (!strip) {
      SetFailureReason("there is no memory for the window's marquee strip");
      return FinishWithCode(opos::OPOS_E_FAILURE, pRC);
    }
    RankedGuard guard(stripBusy);
    marqueeBuffers[record] = std::move(strip);
  }

  CurrentWindow += 1;
  // A record reused while its old window still animates (CurrentWindow was
  // set back) must not go on drawing the old text, nor keep its marquee.
  StopAnimation(CurrentWindow, true, true);
  ForgetMarquee(CurrentWindow);
  windows[static_cast<size_t>(CurrentWindow)].Open(WindowHeight, WindowWidth, ViewportRow,
                                                   ViewportColumn, ViewportHeight, ViewportWidth);

  // The display's cursor goes to the viewport's top-left corner.
  if (!SendCommand(poledrv::command::CursorPosition(static_cast<uint8_t>(ViewportColumn + 1),
                                                    static_cast<uint8_t>(ViewportRow + 1))))
    return FinishWithCode(NotTaken(opos::EXT_WINDOW_NOT_TAKEN), pRC);
  return FinishWithCode(OPOS_SUCCESS, pRC);
}

HRESULT CPOSLDisplay::DestroyWindow(int32_t* pRC) {
  if (CurrentWindow != 0) {
    StopAnimation(CurrentWindow, true, true);
    // The display may go on scrolling the line; the window that asked for
    // it is gone, so a later MarqueeType of another window never stops it
    // by clearing the display.
    ForgetMarquee(CurrentWindow);
    // Lets a timer step that was already under way finish its frame.
    Sleep(27);
    if (WindowRecord* w = CurrentRecord()) {
      w->StepPending = false;
      w->MarqueeSteps = 0;
    }
    // The dropped record keeps its text; so does the display until the
    // area is drawn again.
    CurrentWindow = CurrentWindow > 0 ? CurrentWindow - 1 : 0;
  }
  // The copies come from window 0 whichever window is current now; the
  // object's BlinkRate is not a window copy here and stays.
  const WindowRecord& base = windows[0];
  Rows = base.Rows;
  Columns = base.Columns;
  CursorRow = base.CursorRow;
  CursorColumn = base.CursorColumn;
  MarqueeType = base.MarqueeType;
  MarqueeFormat = base.MarqueeFormat;
  MarqueeRepeatWait = base.MarqueeRepeatWait;
  MarqueeUnitWait = base.MarqueeUnitWait;
  InterCharacterWait = base.InterCharacterWait;
  return Finish(OPOS_SUCCESS, pRC);
}

HRESULT CPOSLDisplay::RefreshWindow(int32_t Window, int32_t* pRC) {
  // Any of the five records may be shown, created or not; there is no
  // record for other numbers.
  if (!WindowAt(Window)) return Finish(OPOS_E_ILLEGAL, pRC);
  CurrentWindow = Window;
  ComposeWindow(Window);
  Sleep(10);
  if (!FlushDeviceImage(Window, 0, true)) return Finish(NotTaken(opos::EXT_REFRESH_NOT_TAKEN), pRC);
  ResultCodeExtended = 0;
  return Finish(OPOS_SUCCESS, pRC);
}

HRESULT CPOSLDisplay::ScrollText(int32_t Direction, int32_t Units, int32_t* pRC) {
  WindowRecord* w = CurrentRecord();
  // The window's own MarqueeType decides, as for DisplayText: after
  // DestroyWindow the copy may describe window 0 instead.
  const int32_t type = w ? w->MarqueeType : MarqueeType;
  ResultCodeExtended = 0;
  if (type != DISP_MT_NONE || !w) return Finish(OPOS_E_ILLEGAL, pRC);

  const bool fitsRows = w->Rows == w->ViewportHeight;
  const bool fitsColumns = w->Columns == w->ViewportWidth;
  int64_t room = 0;
  switch (Direction) {
    case opos::DISP_ST_UP: room = int64_t{w->Rows} - w->RowOffset - (fitsRows ? 0 : w->ViewportHeight); break;
    case opos::DISP_ST_DOWN: room = int64_t{w->RowOffset} + (fitsRows ? w->Rows : 0); break;
    case opos::DISP_ST_LEFT: room = int64_t{w->Columns} - w->ColumnOffset - (fitsColumns ? 0 : w->ViewportWidth); break;
    case opos::DISP_ST_RIGHT: room = int64_t{w->ColumnOffset} + (fitsColumns ? w->Columns : 0); break;
    default: break;
  }
  // No room, or no units to move by (a negative count would move the other
  // way past the window's end): nothing moves.
  if (room <= 0 || Units <= 0) return Finish(OPOS_SUCCESS, pRC);

  const int32_t u = static_cast<int32_t>(std::min<int64_t>(Units, room));
  switch (Direction) {
    case opos::DISP_ST_UP:
      w->RowOffset += u;
      if (fitsRows) w->CursorRow += u;
      break;
    case opos::DISP_ST_DOWN:
      w->RowOffset -= u;
      if (fitsRows) w->CursorRow -= u;
      break;
    case opos::DISP_ST_LEFT:
      w->ColumnOffset += u;
      if (fitsColumns) w->CursorColumn += u;
      break;
    default:
      w->ColumnOffset -= u;
      if (fitsColumns) w->CursorColumn -= u;
      break;
  }
  CursorRow = w->CursorRow - w->RowOffset + w->ViewportRow;
  CursorColumn = w->CursorColumn - w->ColumnOffset + w->ViewportColumn;
  ComposeWindow(CurrentWindow);
  if (!FlushDeviceImage(CurrentWindow, 0, true)) return Finish(NotTaken(opos::EXT_SCROLL_NOT_TAKEN), pRC);
  return Finish(OPOS_SUCCESS, pRC);
}

HRESULT CPOSLDisplay::ClearText(int32_t* pRC) {
  const int32_t refused = CheckEntry(opos::EXT_CLEARTEXT_MARQUEE);
  if (refused != OPOS_SUCCESS) return FinishWithCode(refused, pRC);
  const int32_t current = CurrentWindow;
  if (!CurrentRecord()) return FinishWithCode(OPOS_E_ILLEGAL, pRC);

  StopAnimation(current, false, true);
  ClearWindowText(current);
  const bool taken = current == 0 ? SendCommand(std::array{poledrv::command::kClearDisplay})
                                   : FlushDeviceImage(current, 0, true);
  if (!taken) return FinishWithCode(NotTaken(opos::EXT_CLEAR_NOT_TAKEN), pRC);
  return FinishWithCode(OPOS_SUCCESS, pRC);
}

void CPOSLDisplay::ClearWindowText(int32_t window) {
  WindowRecord* w = WindowAt(window);
  if (!w) return;
  w->BlankCells(w->Rows, w->Columns);
  w->CursorRow = 0;
  w->CursorColumn = 0;
  {
    RankedGuard strip(stripBusy);
    if (poledrv::MarqueeBuffer* buffer = StripOf(window)) buffer->Clear();
  }
  ComposeWindow(window);
}

bool CPOSLDisplay::ComposeWindow(int32_t window) {
  WindowRecord* found = WindowAt(window);
  if (!found) return false;
  // composeLock > composing > imageBusy: the lock table in core/poslDisplay.h.
  SemaphoreGuard lock(composeLock.get());
  if (!lock.Held()) return false;
  RankedGuard busy(composing);
  WindowRecord& w = *found;

  // Only the cell buffer is ever touched, whatever size the record claims.
  const int rows = std::clamp(w.Rows, 0, kWindowCellRows);
  const int columns = std::clamp(w.Columns, 0, kWindowCellColumns);
  const int64_t rowOffset = w.RowOffset;
  const int64_t columnOffset = w.ColumnOffset;

  // A window that fits its viewport loses the text a scroll moved out of it,
  // in either direction (a window may fit both ways).
  if (w.Rows == w.ViewportHeight) {
    for (int r = 0; r < rows; ++r) {
      const bool out = (rowOffset > 0 && r < rowOffset) || (rowOffset < 0 && r >= w.Rows + rowOffset);
      if (!out) continue;
      for (int c = 0; c < columns; ++c) w.Cell(r, c) = DisplayCell::Blank();
    }
  }
  if (w.Columns == w.ViewportWidth) {
    for (int c = 0; c < columns; ++c) {
      const bool out = (columnOffset > 0 && c < columnOffset) ||
                       (columnOffset < 0 && c >= w.Columns + columnOffset);
      if (!out) continue;
      for (int r = 0; r < rows; ++r) w.Cell(r, c) = DisplayCell::Blank();
    }
  }

  if (!w.InUse) return true;
  RankedGuard image(imageBusy);
  for (int64_t vr = 0; vr < w.ViewportHeight; ++vr) {
    const int64_t deviceRow = w.ViewportRow + vr;
    if (deviceRow < 0) continue;
    if (deviceRow >= kImageRows) break;
    for (int64_t vc = 0; vc < w.ViewportWidth; ++vc) {
      const int64_t deviceColumn = w.ViewportColumn + vc;
      if (deviceColumn < 0) continue;
      if (deviceColumn >= kImageColumns) break;
      const bool columnOut = (columnOffset < 0 && vc + columnOffset < 0) ||
                             (columnOffset > 0 && vc >= w.Columns - columnOffset);
      bool blank;
      if (w.Rows > w.ViewportHeight) {
        blank = columnOut;
      } else {
        blank = (rowOffset < 0 && vr + rowOffset < 0) || (rowOffset > 0 && vr >= w.Rows - rowOffset) ||
                (w.Columns == w.ViewportWidth && columnOut);
      }
      const int64_t sourceRow = rowOffset + vr;
      const int64_t sourceColumn = columnOffset + vc;
      // Cells beyond the window's size (a window narrowed after it was
      // written, or smaller than its viewport) hold nothing it shows.
      const bool inBuffer = sourceRow >= 0 && sourceRow < std::min(w.Rows, kWindowCellRows) &&
                            sourceColumn >= 0 && sourceColumn < std::min(w.Columns, kWindowCellColumns);
      DisplayCell& target = deviceImage.Cell(static_cast<int>(deviceRow), static_cast<int>(deviceColumn));
      target = (blank || !inBuffer)
                   ? DisplayCell::Blank()
                   : w.Cell(static_cast<int>(sourceRow), static_cast<int>(sourceColumn));
    }
  }
  return true;
}

void CPOSLDisplay::SetScreenMode(int32_t n) {
  if (!Claimed) {
    ResultCode = OPOS_E_NOTCLAIMED;
    return;
  }
  if (!DeviceEnabled) {
    ResultCode = OPOS_E_DISABLED;
    return;
  }
  WindowRecord* w = CurrentRecord();
  if (w) {
    StopAnimation(CurrentWindow, w->MarqueeType != DISP_MT_NONE && w->MarqueeType != DISP_MT_INIT,
                  true);
    w->LastAttribute = 0;
  }
  if (n == ScreenMode) return;

  ScreenMode = n;
  // The display starts the new mode blank: marquees of the old layout end.
  ForgetMarquees();
  bool taken = true;
  if (w) {
    ClearWindowText(CurrentWindow);
    taken = FlushDeviceImage(CurrentWindow, 0, true);
  }

  CurrentWindow = 0;
  // Only the records of the display's last list count (an earlier claim may
  // have left more), and only those that fit the device image and window 0's cells.
  const auto filled = static_cast<size_t>(std::clamp(screenModeCount, 0, static_cast<int32_t>(screenModeTable.size())));
  for (size_t i = 0; i < filled; ++i) {
    const ScreenModeEntry& mode = screenModeTable[i];
    if (mode.mode != n || mode.rows <= 0 || mode.columns <= 0 || mode.rows > poledrv::kImageRows ||
        mode.columns > poledrv::kWindowCellColumns)
      continue;
    DeviceRows = Rows = mode.rows;
    DeviceColumns = Columns = mode.columns;
    CursorRow = CursorColumn = 0;
    FitWindowZero(DeviceRows, DeviceColumns);
    // A new screen mode also brings window 0 back into use, at the device's
    // corner and unscrolled.
    WindowRecord& w0 = windows[0];
    w0.InUse = true;
    w0.ViewportRow = w0.ViewportColumn = 0;
    w0.RowOffset = w0.ColumnOffset = 0;
    break;
  }
  // The mode is switched on the display only after the cleared frame went out.
  if (!taken || !SendCommand(poledrv::command::SetScreenMode(static_cast<uint8_t>(n))))
    PropertyCommandNotTaken();
}
