// The marquee: set through MarqueeType and MarqueeUnitWait, drawn in
// software (display/animation.cpp) or, where the model's profile has it, by
// the display's own scrolling of one line.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/opos.h"
#include "core/poslDisplay.h"
#include "device/commandSet.h"
#include "link/codePageTables.h"
#include "sys/time.h"

using namespace host;
namespace command = poledrv::command;
using opos::DISP_MT_DOWN;
using opos::DISP_MT_INIT;
using opos::DISP_MT_LEFT;
using opos::DISP_MT_RIGHT;
using opos::DISP_MT_UP;
using opos::DISP_MT_NONE;
using opos::OPOS_E_ILLEGAL;
using poledrv::kWindowCellColumns;
using poledrv::WindowRecord;

namespace {

constexpr int32_t kMinMarqueeUnitWait = 200;
// A stopped marquee's last frame settles before the caller goes on.
constexpr uint32_t kStopSettleMs = 27;
// The pause between a marquee timer's deletion and its restart with a new period.
constexpr uint32_t kRestartPauseMs = 100;
// The display scrolls one of its first three lines itself.
constexpr int kHardwareMarqueeLines = 3;

// A start command, the row's units (at most 64 cells of three units of two
// bytes) and the end mark.
using MarqueeCommand = std::array<uint8_t, 8 + kWindowCellColumns * 3 * 2>;

bool Moving(int32_t type) { return type != DISP_MT_NONE && type != DISP_MT_INIT; }

}  // namespace

void CPOSLDisplay::SetMarqueeType(int32_t t) {
  const int32_t window = CurrentWindow;
  WindowRecord* w = CurrentRecord();
  if (!w) {
    ResultCode = OPOS_E_ILLEGAL;
    return;
  }
  // Any other number would be stored as a marquee that neither moves nor
  // takes text: the window would be stuck until the next claim.
  if (t < DISP_MT_NONE || t > DISP_MT_INIT) {
    ResultCode = OPOS_E_ILLEGAL;
    ResultCodeExtended = 0;
    SetFailureReason("MarqueeType " + std::to_string(t) +
                     " is none of 0 (none), 1 (up), 2 (down), 3 (left), 4 (right), 5 (init)");
    return;
  }
  hardwareMarqueeLine = 0;
  if ((t == DISP_MT_LEFT || t == DISP_MT_RIGHT) && w->Columns == w->ViewportWidth) {
    ResultCode = OPOS_E_ILLEGAL;
    ResultCodeExtended = opos::EXT_MARQUEE_NO_ROOM_HORIZONTAL;
    SetDefaultFailureReason(ResultCodeExtended);
    return;
  }
  if ((t == DISP_MT_UP || t == DISP_MT_DOWN) && w->Rows == w->ViewportHeight) {
    ResultCode = OPOS_E_ILLEGAL;
    ResultCodeExtended = opos::EXT_MARQUEE_NO_ROOM_VERTICAL;
    SetDefaultFailureReason(ResultCodeExtended);
    return;
  }
  // Text collected while the window was in init is shown now.
  if (w->MarqueeType == DISP_MT_INIT && t != DISP_MT_INIT && !FlushDeviceImage(window, 0, true))
    PropertyCommandNotTaken();
  const int32_t old = w->MarqueeType;
  {
    RankedGuard strip(stripBusy);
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
  StartSoftwareMarquee(window, t);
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
  const poledrv::ModelProfile& profile = Profile();
  const bool available = profile.hardwareMarquee != poledrv::HardwareMarquee::None &&
                         profile.hardwareMarqueeFirmware.Contains(firmwareVersion) &&
                         (!profile.hardwareMarqueeRightToLeftOnly || poledrv::LaysOutRightToLeft(CharacterSet));
  return available ? w.ViewportRow + 1 : 0;
}

bool CPOSLDisplay::UnicodeMarquee() const {
  return Profile().unicodeMarquee.Contains(firmwareVersion) &&
         (conversionCodePage == poledrv::kUnicodeCodePage || unicodeMode);
}

bool CPOSLDisplay::StartHardwareMarquee(const WindowRecord& w, int32_t t, int32_t line, bool* taken) {
  const bool modern = UnicodeMarquee();
  const bool rightToLeft = poledrv::LaysOutRightToLeft(CharacterSet);
  const poledrv::HardwareMarquee kind = Profile().hardwareMarquee;
  const bool lineCommands = kind == poledrv::HardwareMarquee::LineCommands;
  const bool leftScrollCommand = kind == poledrv::HardwareMarquee::LeftScrollCommand;
  MarqueeCommand bytes{};
  size_t n = 0;
  auto put = [&](std::span<const uint8_t> part) {
    for (uint8_t b : part) bytes[n++] = b;
  };
  auto putByte = [&](uint8_t b) { bytes[n++] = b; };
  const bool toLeft = t == DISP_MT_LEFT && !rightToLeft;
  const bool toRight = t == DISP_MT_RIGHT || (t == DISP_MT_LEFT && rightToLeft);
  const uint8_t l = static_cast<uint8_t>(line);
  if (toLeft && line == 1 && lineCommands) {
    if (modern) {
      put(command::UnicodeScroll(command::kUnicodeScrollLeft, 1));
    } else {
      put(command::kScrollLine1Left);
    }
  }
  if (toLeft && line == 2 && lineCommands) {
    if (modern) {
      put(command::UnicodeScroll(command::kUnicodeScrollLeft, 2));
    } else {
      put(command::kScrollLine2Left);
    }
  }
  if (toLeft && leftScrollCommand) put(command::ScrollLineLeft(line));
  if (toRight && line <= 2) {
    if (modern) {
      put(command::UnicodeScroll(command::kUnicodeScrollRight, l));
    } else {
      put(line == 1 ? command::kScrollLine1Right : command::kScrollLine2Right);
    }
  }
  // Without a start command the row's text would only be printed at the
  // display's cursor; such a marquee runs in software instead.
  if (n == 0) return false;

  const bool unicodeText = conversionCodePage == poledrv::kUnicodeCodePage || unicodeMode;
  for (const poledrv::DisplayCell& cell : StripSourceRow(w, 0)) {
    for (uint16_t unit : {cell.unit0, cell.unit1, cell.unit2}) {
      if (unicodeText) {
        if (unit != 0) {
          putByte(static_cast<uint8_t>(unit & 0xFF));
          putByte(static_cast<uint8_t>(unit >> 8));
        }
      } else if ((unit & 0xFF) != 0) {
        putByte(static_cast<uint8_t>(unit & 0xFF));
      }
    }
  }
  if (modern) {
    put(command::kUnicodeTextEnd);
  } else {
    putByte(command::kCarriageReturn);
  }
  RankedGuard busy(portBusy);
  *taken = poledrv::Send(commPort, std::span(bytes.data(), n));
  return true;
}

bool CPOSLDisplay::StopHardwareMarquee(int32_t line) {
  const poledrv::HardwareMarquee kind = Profile().hardwareMarquee;
  if (kind == poledrv::HardwareMarquee::LineCommands) {
    if (UnicodeMarquee())
      return SendCommand(command::UnicodeScroll(command::kUnicodeScrollStop, static_cast<uint8_t>(line)));
    return SendCommand(command::StopScrolling(line));
  }
  // This display stops its scrolling only by clearing the screen.
  if (kind == poledrv::HardwareMarquee::LeftScrollCommand)
    return SendCommand(std::array{command::kClearDisplay});
  return true;
}
