// The software animation of windows 1 to 3: their marquee and blink timers,
// the strips the timers move through the viewport, and StepAnimation, which
// draws one step into the device image and sends it.
//
// Stopping is what must never go wrong: a stop takes the timer's handle
// under timerLock, marks the window inactive and deletes the timer, which
// waits for a callback that is running. timerLock comes first in the lock
// table (core/poslDisplay.h) for that: the callbacks take only locks below
// it and never timerLock, so the wait always ends, from whatever thread the
// stop comes (the application's, the status monitor's inside an event
// handler). Timers start only while the device is enabled, so once a
// disable, release or close has stopped them no callback runs again.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "core/opos.h"
#include "core/poslDisplay.h"
#include "display/engineSupport.h"
#include "display/rightToLeft.h"
#include "link/codePageTables.h"
#include "sys/time.h"

using namespace host;
using poledrv::DisplayCell;
using poledrv::kImageColumns;
using poledrv::kImageRows;
using poledrv::kStripColumns;
using poledrv::kStripRows;
using poledrv::kWindowCellColumns;
using poledrv::kWindowCellRows;
using poledrv::kWindowCount;
using poledrv::MarqueeBuffer;
using poledrv::WindowRecord;

namespace {

// The first step follows the start closely, so the marquee moves at once.
constexpr uint32_t kFirstStepMs = 10;
constexpr int32_t kFirstAnimatedWindow = 1;
constexpr int32_t kLastAnimatedWindow = 3;
constexpr uint8_t kMarqueeBit = 1;
constexpr uint8_t kBlinkBit = 2;

using opos::DISP_MT_DOWN;
using opos::DISP_MT_LEFT;
using opos::DISP_MT_RIGHT;
using opos::DISP_MT_UP;

uint8_t BitOf(CPOSLDisplay::TimerKind kind) {
  return kind == CPOSLDisplay::TimerKind::Marquee ? kMarqueeBit : kBlinkBit;
}

// A strip cell; blank outside the strip, so no step reads past it.
DisplayCell StripCell(const MarqueeBuffer& strip, int64_t r, int64_t c) {
  if (r < 0 || r >= kStripRows || c < 0 || c >= kStripColumns) return DisplayCell::Blank();
  return strip.Cell(static_cast<int>(r), static_cast<int>(c));
}

// The strip column shown at viewport column vc of a left marquee at step s;
// right-to-left text keeps its Latin run readable.
int64_t LeftColumn(const CPOSLDisplay::StripShape& shape, int32_t s, int64_t vc) {
  if (!shape.rightToLeft) return s + vc;
  return poledrv::RightToLeftMarqueeColumn(s, static_cast<int32_t>(vc), shape.firstLatinColumn,
                                           shape.lastLatinColumn, shape.viewportWidth) +
         vc;
}

}  // namespace

bool CPOSLDisplay::StartWindowTimer(int32_t window, TimerKind kind, int32_t periodMs) {
  if (window < kFirstAnimatedWindow || window > kLastAnimatedWindow) return false;
  RankedGuard lock(timerLock);
  if (!animationAllowed) return false;
  WindowTimers& timers = windowTimers[static_cast<size_t>(window)];
  TimerHandle& handle = kind == TimerKind::Marquee ? timers.marquee : timers.blink;
  if (handle) return true;  // a running timer keeps its period
  std::atomic<uint8_t>& active = activeTimers[static_cast<size_t>(window)];
  active.fetch_or(BitOf(kind));
  handle = CreateQueueTimer(
      [this, window, kind] {
        if (kind == TimerKind::Marquee) {
          MarqueeTick(window);
        } else {
          BlinkTick(window);
        }
      },
      kFirstStepMs, static_cast<uint32_t>(std::max(periodMs, 1)));
  // A timer that cannot be made is not reported: the window stays still.
  if (!handle) active.fetch_and(static_cast<uint8_t>(~BitOf(kind)));
  return handle != nullptr;
}

bool CPOSLDisplay::WindowTimerRuns(int32_t window, TimerKind kind) {
  if (window < 0 || window >= kWindowCount) return false;
  RankedGuard lock(timerLock);
  const WindowTimers& timers = windowTimers[static_cast<size_t>(window)];
  return (kind == TimerKind::Marquee ? timers.marquee : timers.blink) != nullptr;
}

void CPOSLDisplay::AllowAnimation() {
  std::array<bool, kWindowCount> wanted{};
  {
    RankedGuard lock(timerLock);
    animationAllowed = true;
    for (int32_t window = kFirstAnimatedWindow; window <= kLastAnimatedWindow; ++window) {
      const WindowTimers& timers = windowTimers[static_cast<size_t>(window)];
      wanted[static_cast<size_t>(window)] = timers.marqueeWanted && !timers.marquee;
    }
  }
  // A marquee set while the device was disabled, or stopped by the disable,
  // starts over from its window's text as the setter would start it.
  for (int32_t window = kFirstAnimatedWindow; window <= kLastAnimatedWindow; ++window) {
    if (!wanted[static_cast<size_t>(window)]) continue;
    const int32_t type = windows[static_cast<size_t>(window)].MarqueeType;
    if (type < DISP_MT_UP || type > DISP_MT_RIGHT) continue;
    StartSoftwareMarquee(window, type);
  }
}

void CPOSLDisplay::StartSoftwareMarquee(int32_t window, int32_t type) {
  if (window >= kFirstAnimatedWindow && window <= kLastAnimatedWindow) {
    // Kept while the device is disabled: enabling starts it then.
    RankedGuard lock(timerLock);
    windowTimers[static_cast<size_t>(window)].marqueeWanted = true;
  }
  WindowRecord& w = windows[static_cast<size_t>(window)];
  BuildStrip(window, type);
  {
    RankedGuard strip(stripBusy);
    w.MarqueeSteps = 0;
    w.StepPending = false;
  }
  marqueePeriod = std::max(w.MarqueeUnitWait, minMarqueePeriod);
  StartWindowTimer(window, TimerKind::Marquee, marqueePeriod);
}

void CPOSLDisplay::ForgetMarquee(int32_t window) {
  if (window < 0 || window >= kWindowCount) return;
  {
    RankedGuard lock(timerLock);
    windowTimers[static_cast<size_t>(window)].marqueeWanted = false;
  }
  hardwareMarqueeLines[static_cast<size_t>(window)] = 0;
  hardwareMarqueeLine = 0;
}

void CPOSLDisplay::ForgetMarquees() {
  for (int32_t window = 0; window < kWindowCount; ++window) ForgetMarquee(window);
}

bool CPOSLDisplay::DeleteWindowTimer(int32_t window, TimerKind kind) {
  if (window < 0 || window >= kWindowCount) return false;
  // A second stopper of the same timer waits here until the first one's
  // running callback has finished.
  RankedGuard lock(timerLock);
  WindowTimers& timers = windowTimers[static_cast<size_t>(window)];
  TimerHandle& handle = kind == TimerKind::Marquee ? timers.marquee : timers.blink;
  if (!handle) return false;
  activeTimers[static_cast<size_t>(window)].fetch_and(static_cast<uint8_t>(~BitOf(kind)));
  DeleteQueueTimer(handle);
  handle = nullptr;
  return true;
}

void CPOSLDisplay::StopAnimation(int32_t window, bool marquee, bool blink) {
  WindowRecord* w = WindowAt(window);
  if (!w) return;
  if (marquee && DeleteWindowTimer(window, TimerKind::Marquee)) {
    RankedGuard strip(stripBusy);
    w->StepPending = false;
    w->MarqueeSteps = 0;
  }
  if (blink && DeleteWindowTimer(window, TimerKind::Blink)) w->LastAttribute = 0;
}

void CPOSLDisplay::StopWindowTimers() {
  {
    RankedGuard lock(timerLock);
    animationAllowed = false;
  }
  for (int32_t window = 1; window < kWindowCount; ++window) StopAnimation(window, true, true);
}

void CPOSLDisplay::MarqueeTick(int32_t window) {
  ++runningCallbacks;
  {
    RankedGuard strip(stripBusy);
    WindowRecord& w = windows[static_cast<size_t>(window)];
    w.MarqueeSteps += 1;
    w.StepPending = true;
  }
  StepAnimation(window);
  --runningCallbacks;
}

void CPOSLDisplay::BlinkTick(int32_t window) {
  ++runningCallbacks;
  {
    RankedGuard strip(stripBusy);
    WindowRecord& w = windows[static_cast<size_t>(window)];
    w.BlinkPhase = !w.BlinkPhase;
  }
  StepAnimation(window);
  --runningCallbacks;
}

std::span<const DisplayCell> CPOSLDisplay::StripSourceRow(const WindowRecord& w, int row) const {
  const int columns = std::clamp(w.Columns, 0, kWindowCellColumns);
  return {&w.Cell(row, 0), static_cast<size_t>(columns)};
}

void CPOSLDisplay::BuildStrip(int32_t window, int32_t direction) {
  WindowRecord* found = WindowAt(window);
  if (!found) return;
  const WindowRecord& w = *found;
  MarqueeBuffer* buffer = StripOf(window);
  if (!buffer) return;  // a window never created
  MarqueeBuffer& strip = *buffer;
  const int rows = std::clamp(w.Rows, 0, kWindowCellRows);
  const int64_t vh = w.ViewportHeight;
  const int64_t vw = w.ViewportWidth;
  // The strip's row and column of window cell (r, c); blank elsewhere.
  int64_t rowShift = 0;
  int64_t columnShift = 0;
  if (direction == DISP_MT_UP) rowShift = vh;
  if (direction == DISP_MT_LEFT) columnShift = vw;

  RankedGuard guard(stripBusy);
  strip.Clear();
  for (int r = 0; r < rows; ++r) {
    const std::span<const DisplayCell> row = StripSourceRow(w, r);
    for (int c = 0; c < static_cast<int>(row.size()); ++c) {
      const int64_t sr = r + rowShift;
      const int64_t sc = c + columnShift;
      if (sr < 0 || sr >= kStripRows || sc < 0 || sc >= kStripColumns) continue;
      strip.Cell(static_cast<int>(sr), static_cast<int>(sc)) = row[static_cast<size_t>(c)];
    }
  }
  stripShapes[static_cast<size_t>(window)] =
      StripShape{w.Rows,          w.Columns,     w.ViewportRow,     w.ViewportColumn, w.ViewportHeight,
                 w.ViewportWidth, poledrv::LaysOutRightToLeft(CharacterSet), w.FirstLatinColumn,
                 w.LastLatinColumn};
}

void CPOSLDisplay::StartBlink(int32_t window) {
  WindowRecord* w = WindowAt(window);
  if (!w) return;
  BuildStrip(window, DISP_MT_LEFT);
  if (WindowTimerRuns(window, TimerKind::Blink)) return;
  blinkPeriod = std::max(w->BlinkRate, minBlinkPeriod);
  StartWindowTimer(window, TimerKind::Blink, blinkPeriod);
}

bool CPOSLDisplay::StepAnimation(int32_t window) {
  WindowRecord* found = WindowAt(window);
  if (!found) return false;
  WindowRecord& w = *found;
  const MarqueeBuffer* buffer = StripOf(window);
  if (!buffer) return false;  // a window never created
  const MarqueeBuffer& strip = *buffer;
  const std::atomic<uint8_t>& timers = activeTimers[static_cast<size_t>(window)];
  auto active = [&] { return timers.load() != 0; };

  // animating > imageBusy > stripBusy, and animating > flushLock for the
  // frames: the lock table in core/poslDisplay.h.
  RankedGuard animation(animating);
  // Puts strip cells into the viewport's device cells, while the window is
  // still active; cell(vr, vc) names the strip cell.
  auto draw = [&](const StripShape& shape, auto cell) {
    for (int64_t vr = 0; vr < shape.viewportHeight && active(); ++vr) {
      const int64_t dr = shape.viewportRow + vr;
      if (dr < 0 || dr >= kImageRows) continue;
      for (int64_t vc = 0; vc < shape.viewportWidth; ++vc) {
        const int64_t dc = shape.viewportColumn + vc;
        if (dc < 0 || dc >= kImageColumns) continue;
        deviceImage.Cell(static_cast<int>(dr), static_cast<int>(dc)) = cell(vr, vc);
      }
    }
  };

  bool marqueeFrame = false;
  {
    RankedGuard image(imageBusy);
    RankedGuard guard(stripBusy);
    if ((!w.InUse || w.MarqueeType == opos::DISP_MT_NONE) && w.BlinkPhase == w.ShownBlinkPhase) return true;
    const StripShape& shape = stripShapes[static_cast<size_t>(window)];
    const int32_t type = w.MarqueeType;
    // Other types draw nothing, and their step stays pending.
    if (w.StepPending && type >= DISP_MT_UP && type <= DISP_MT_RIGHT) {
      const int32_t s = w.MarqueeSteps;
      draw(shape, [&](int64_t vr, int64_t vc) {
        switch (type) {
          case DISP_MT_UP: return StripCell(strip, s + vr, vc);
          case DISP_MT_DOWN: return StripCell(strip, shape.rows - s + vr, vc);
          case DISP_MT_LEFT: return StripCell(strip, vr, LeftColumn(shape, s, vc));
          default: return StripCell(strip, vr, shape.columns - s + vc);
        }
      });
      w.StepPending = false;
      // A whole pass later the strip starts again.
      const int32_t pass = type == DISP_MT_UP || type == DISP_MT_DOWN ? shape.rows : shape.columns;
      if (pass > 0) w.MarqueeSteps %= pass;
      marqueeFrame = active();
    }
  }
  if (marqueeFrame) FlushDeviceImage(window, 0, true);

  bool blinkFrame = false;
  {
    RankedGuard image(imageBusy);
    RankedGuard guard(stripBusy);
    if (w.BlinkPhase != w.ShownBlinkPhase) {
      const StripShape& shape = stripShapes[static_cast<size_t>(window)];
      const bool blank = w.BlinkPhase;
      const int64_t first = w.MarqueeType == DISP_MT_LEFT ? w.MarqueeSteps : shape.viewportWidth;
      draw(shape, [&](int64_t vr, int64_t vc) {
        return blank ? DisplayCell::Blank() : StripCell(strip, vr, first + vc);
      });
      w.ShownBlinkPhase = w.BlinkPhase;
      blinkFrame = true;
    }
  }
  if (blinkFrame) FlushDeviceImage(window, 0, true);
  return true;
}
