// Moving a window's text: ScrollText by the application, the marquee set
// through MarqueeType and MarqueeUnitWait, and the display's own scrolling
// of one line on the models that have it.
#include <algorithm>
#include <array>
#include <cstdint>

#include "core/opos.h"
#include "core/poslDisplay.h"
#include "display/engineSupport.h"
#include "sys/time.h"

using namespace host;
using opos::DISP_MT_DOWN;
using opos::DISP_MT_INIT;
using opos::DISP_MT_LEFT;
using opos::DISP_MT_RIGHT;
using opos::DISP_MT_UP;
using opos::DISP_MT_NONE;
using opos::OPOS_E_ILLEGAL;
using opos::OPOS_SUCCESS;
using poledrv::kWindowCellColumns;
using poledrv::WindowRecord;

namespace {

constexpr int32_t kMinMarqueeUnitWait = 200;
// A stopped marquee's last frame settles before the caller goes on.
constexpr uint32_t kStopSettleMs = 27;
// The pause between a marquee timer's deletion and its restart with a new period.
constexpr uint32_t kRestartPauseMs = 100;
// ScrollText polls for a running composition this often.
constexpr uint32_t kComposePollMs = 5;

// Firmware from which the displays scroll a line themselves.
constexpr int32_t kKR517HardwareMarqueeFirmware = 300000;
constexpr int32_t kKR605HardwareMarqueeFirmware = 183000;
constexpr int kHardwareMarqueeLines = 3;

// A start command, the row's units (at most 64 cells of three units of two
// bytes) and the end mark.
using MarqueeCommand = std::array<uint8_t, 8 + kWindowCellColumns * 3 * 2>;

bool Moving(int32_t type) { return type != DISP_MT_NONE && type != DISP_MT_INIT; }

}  // namespace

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
  composing.WaitClear(kComposePollMs);
  ComposeWindow(CurrentWindow);
  if (!FlushDeviceImage(CurrentWindow, 0, true)) {
    ResultCodeExtended = opos::EXT_SCROLL_NOT_TAKEN;
    return Finish(opos::OPOS_E_FAILURE, pRC);
  }
  return Finish(OPOS_SUCCESS, pRC);
}

void CPOSLDisplay::SetMarqueeType(int32_t t) {
  const int32_t window = CurrentWindow;
  WindowRecord* w = CurrentRecord();
  if (!w) {
    ResultCode = OPOS_E_ILLEGAL;
    return;
  }
  hardwareMarqueeLine = 0;
  if ((t == DISP_MT_LEFT || t == DISP_MT_RIGHT) && w->Columns == w->ViewportWidth) {
    ResultCode = OPOS_E_ILLEGAL;
    ResultCodeExtended = opos::EXT_MARQUEE_NO_ROOM_HORIZONTAL;
    return;
  }
  if ((t == DISP_MT_UP || t == DISP_MT_DOWN) && w->Rows == w->ViewportHeight) {
    ResultCode = OPOS_E_ILLEGAL;
    ResultCodeExtended = opos::EXT_MARQUEE_NO_ROOM_VERTICAL;
    return;
  }
  // Text collected while the window was in init is shown now.
  if (w->MarqueeType == DISP_MT_INIT && t != DISP_MT_INIT && !FlushDeviceImage(window, 0, true))
    PropertyCommandNotTaken();
  const int32_t old = w->MarqueeType;
  {
    BusyGuard strip(stripBusy);
    w->MarqueeType = t;
    w->StepPending = true;
  }
  MarqueeType = t;
  const bool moving = Moving(t);

  // The display scrolls the line itself where it can. The line it scrolls
  // is remembered, so that the stop reaches the display even when the
  // settings have changed since, and a software marquee is never stopped
  // with the display's command instead.
  int32_t& runningLine = hardwareMarqueeLines[static_cast<size_t>(window)];
  bool mayStart = !Moving(old);
  if (runningLine != 0) {
    if (moving && t == old) return;  // the display goes on scrolling
    // Stopped, or a new direction that the display starts over with.
    if (!StopHardwareMarquee(runningLine)) PropertyCommandNotTaken();
    runningLine = 0;
    if (!moving) return;
    mayStart = true;
  }
  const int32_t line = HardwareMarqueeLineFor(*w);
  bool taken = true;
  if (mayStart && moving && line != 0 && StartHardwareMarquee(*w, t, line, &taken)) {
    hardwareMarqueeLine = line;
    runningLine = line;
    if (!taken) PropertyCommandNotTaken();
    return;
  }

  if (!moving) {
    ForgetMarquee(window);
    if (WindowTimerRuns(window, TimerKind::Marquee)) {
      StopAnimation(window, true, false);
      Sleep(kStopSettleMs);  // the last frame stays on the display
    }
    return;
  }
  if (t < DISP_MT_UP || t > DISP_MT_RIGHT) return;  // nothing to draw, so nothing to time
  if (window >= 1 && window <= 3) {
    // Kept while the device is disabled: enabling starts it then.
    std::lock_guard<std::mutex> lock(timerLock);
    windowTimers[static_cast<size_t>(window)].marqueeWanted = true;
  }
  BuildStrip(window, t);
  {
    BusyGuard strip(stripBusy);
    w->MarqueeSteps = 0;
    w->StepPending = false;
  }
  marqueePeriod = std::max(w->MarqueeUnitWait, minMarqueePeriod);
  StartWindowTimer(window, TimerKind::Marquee, marqueePeriod);
}

void CPOSLDisplay::SetMarqueeUnitWait(int32_t n) {
  const int32_t window = CurrentWindow;
  WindowRecord* w = CurrentRecord();
  if (window == 0 || !w) return;
  w->MarqueeUnitWait = std::max(n, kMinMarqueeUnitWait);
  MarqueeUnitWait = w->MarqueeUnitWait;
  marqueePeriod = std::max(MarqueeUnitWait, minMarqueePeriod);
  // The marquee goes on where it was, at the new pace.
  if (!DeleteWindowTimer(window, TimerKind::Marquee)) return;
  Sleep(kRestartPauseMs);
  StartWindowTimer(window, TimerKind::Marquee, marqueePeriod);
}

int32_t CPOSLDisplay::HardwareMarqueeLineFor(const WindowRecord& w) const {
  if (w.ViewportWidth != DeviceColumns || w.ViewportHeight != 1) return 0;
  if (w.ViewportRow < 0 || w.ViewportRow >= kHardwareMarqueeLines) return 0;
  const bool rightToLeft = CharacterSet == 1255 || CharacterSet == 1256;
  const bool kr517 = DeviceModel == u"KR517" && firmwareVersion >= kKR517HardwareMarqueeFirmware && rightToLeft;
  const bool kr605 = DeviceModel == u"KR605" && firmwareVersion >= kKR605HardwareMarqueeFirmware;
  return kr517 || kr605 ? w.ViewportRow + 1 : 0;
}

bool CPOSLDisplay::UnicodeMarquee() const {
  return DeviceModel == u"KR517" && firmwareVersion > kKR517HardwareMarqueeFirmware &&
         (conversionCodePage == 997 || unicodeMode);
}

bool CPOSLDisplay::StartHardwareMarquee(const WindowRecord& w, int32_t t, int32_t line, bool* taken) {
  const bool modern = UnicodeMarquee();
  const bool rightToLeft = CharacterSet == 1255 || CharacterSet == 1256;
  const bool kr517 = DeviceModel == u"KR517";
  const bool kr605 = DeviceModel == u"KR605";
  MarqueeCommand bytes{};
  size_t n = 0;
  auto put = [&](std::initializer_list<uint8_t> part) {
    for (uint8_t b : part) bytes[n++] = b;
  };
  const bool toLeft = t == DISP_MT_LEFT && !rightToLeft;
  const bool toRight = t == DISP_MT_RIGHT || (t == DISP_MT_LEFT && rightToLeft);
  const uint8_t l = static_cast<uint8_t>(line);
  if (toLeft && line == 1 && kr517) put(modern ? std::initializer_list<uint8_t>{0x1B, 0x77, 0x01, 0x01} : std::initializer_list<uint8_t>{0x05});
  if (toLeft && line == 2 && kr517) put(modern ? std::initializer_list<uint8_t>{0x1B, 0x77, 0x01, 0x02} : std::initializer_list<uint8_t>{0x1B, 0x06});
  if (toLeft && kr605) put({0x1B, 0x75, static_cast<uint8_t>(line == 1 ? 0x44 : line == 2 ? 0x4A : 0x4B)});
  if (toRight && line <= 2) put(modern ? std::initializer_list<uint8_t>{0x1B, 0x77, 0x02, l} : std::initializer_list<uint8_t>{0x1B, static_cast<uint8_t>(line == 1 ? 0x07 : 0x0B)});
  // Without a start command the row's text would only be printed at the
  // display's cursor; such a marquee runs in software instead.
  if (n == 0) return false;

  const bool unicodeText = conversionCodePage == 997 || unicodeMode;
  for (const poledrv::DisplayCell& cell : StripSourceRow(w, 0)) {
    for (uint16_t unit : {cell.unit0, cell.unit1, cell.unit2}) {
      if (unicodeText) {
        if (unit != 0) put({static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)});
      } else if ((unit & 0xFF) != 0) {
        put({static_cast<uint8_t>(unit & 0xFF)});
      }
    }
  }
  if (modern) {
    put({0x00, 0x00});
  } else {
    put({poledrv::kCarriageReturn});
  }
  BusyGuard busy(portBusy);
  *taken = commPort.Write(bytes.data(), static_cast<int>(n)) == static_cast<int>(n);
  return true;
}

bool CPOSLDisplay::StopHardwareMarquee(int32_t line) {
  if (DeviceModel == u"KR517") {
    if (UnicodeMarquee()) return SendCommand({0x1B, 0x77, 0x00, static_cast<uint8_t>(line)});
    return SendCommand({0x1B, 0x61, static_cast<uint8_t>(line == 1 ? 2 : 4)});
  }
  // This display stops its scrolling only by clearing the screen.
  if (DeviceModel == u"KR605") return SendCommand({poledrv::kClearDisplay});
  return true;
}
