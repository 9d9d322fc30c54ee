// Text into the current window and the device image onto the display:
// DisplayText and DisplayTextAt, WriteCells (the cursor, wrapping and
// scrolling rules) and FlushDeviceImage (one frame of the whole image).
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "com/automation.h"
#include "core/opos.h"
#include "core/poslDisplay.h"
#include "device/commandSet.h"
#include "display/engineSupport.h"
#include "display/rightToLeft.h"
#include "link/codePageTables.h"
#include "sys/time.h"

using namespace host;
namespace command = poledrv::command;
using opos::OPOS_E_ILLEGAL;
using opos::OPOS_SUCCESS;
using poledrv::DisplayCell;
using poledrv::kImageColumns;
using poledrv::kImageRows;
using poledrv::kStagingCells;
using poledrv::kWindowCellColumns;
using poledrv::kWindowCellRows;
using poledrv::SemaphoreGuard;
using poledrv::WindowRecord;

namespace {

// Collects a frame's bytes and hands them to the port in large writes; the
// byte stream is the same as one write per byte, and a frame is less often
// cut by other writers. Once the display has not taken a write, the rest of
// the frame is dropped: it would be garbage without its start.
class FrameWriter {
 public:
  explicit FrameWriter(poledrv::CCommPort& port) : port_(port) {}
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  void Put(uint8_t byte) {
    if (used_ == buffer_.size()) Flush();
    buffer_[used_++] = byte;
  }
  void Put(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) Put(b);
  }
  // Sends what is collected; false once any part of the frame was not taken.
  bool Flush() {
    if (used_ > 0 && taken_) {
      const int count = static_cast<int>(used_);
      taken_ = port_.Write(buffer_.data(), count) == count;
    }
    used_ = 0;
    return taken_;
  }

 private:
  poledrv::CCommPort& port_;
  std::array<uint8_t, 512> buffer_;  // only the first used_ bytes are ever read
  size_t used_ = 0;
  bool taken_ = true;
};

// A frame starts in normal video, or in an unknown state after a reverse
// command, where the first unit sent switches explicitly; a unit of a cell
// whose reverse flag differs from the display's state first switches it.
// Every frame ends in normal video, so that the next one starts there.
class ReverseState {
 public:
  explicit ReverseState(bool known) : known_(known) {}
  void Before(const DisplayCell& cell, FrameWriter& out) {
    const bool wanted = cell.reverse != 0;
    if (known_ && wanted == reversed_) return;
    Switch(wanted, out);
  }
  void End(FrameWriter& out) {
    if (reversed_) Switch(false, out);
  }

 private:
  void Switch(bool wanted, FrameWriter& out) {
    out.Put(command::Reverse(wanted ? 1 : 0));
    reversed_ = wanted;
    known_ = true;
  }
  bool known_;
  bool reversed_ = false;
};

}  // namespace

HRESULT CPOSLDisplay::DisplayText(BSTR Data, int32_t Attribute, int32_t* pRC) {
  return FinishWithCode(PutText(Data, Attribute, false, 0, 0), pRC);
}

HRESULT CPOSLDisplay::DisplayTextAt(int32_t Row, int32_t Column, BSTR Data, int32_t Attribute,
                                    int32_t* pRC) {
  const WindowRecord* w = CurrentRecord();
  if (!w || Row < 0 || Column < 0 || Row > w->Rows - 1 || Column > w->Columns - 1) {
    ResultCodeExtended = 0;
    return FinishWithCode(OPOS_E_ILLEGAL, pRC);
  }
  return FinishWithCode(PutText(Data, Attribute, true, Row, Column), pRC);
}

int32_t CPOSLDisplay::PutText(BSTR Data, int32_t Attribute, bool moveCursor, int32_t row,
                              int32_t column) {
  // Conversion works on its own copy; the caller's string stays as it was.
  // The copy's storage stays with the thread for its next text (nothing
  // called from here puts text out again on this thread).
  thread_local std::u16string copy;
  std::u16string& text = copy;
  text.assign(Data ? Data : u"", Data ? SysStringLen(Data) : 0);
  stagingCells.Clear();
  const int32_t refused = CheckEntry(opos::EXT_DISPLAYTEXT_MARQUEE);
  if (refused != OPOS_SUCCESS) return refused;
  WindowRecord* w = CurrentRecord();
  if (!w) return OPOS_E_ILLEGAL;

  int32_t count = 0;
  // Text beyond the staging array is refused whole rather than cut.
  if (!ConvertText(text, &count)) return OPOS_E_ILLEGAL;
  if (moveCursor) {
    w->CursorRow = row;
    w->CursorColumn = column;
  }
  WriteCells(CurrentWindow, count, Attribute);
  w->LastAttribute = Attribute;
  const bool blink = Attribute == 1 || Attribute == 3;
  if (!blink) StopAnimation(CurrentWindow, false, true);
  // Under MarqueeType init the text is only collected for a later marquee.
  if (w->MarqueeType != opos::DISP_MT_INIT && !FlushDeviceImage(CurrentWindow, Attribute, true)) {
    return NotTaken(opos::EXT_TEXT_NOT_TAKEN);
  }
  // The text reaches the display before its blink timer can blank it.
  if (blink) StartBlink(CurrentWindow);
  return OPOS_SUCCESS;
}

bool CPOSLDisplay::WriteCells(int32_t /*window*/, int32_t count, int32_t attribute) {
  WindowRecord* found = CurrentRecord();
  if (!found) return false;
  WindowRecord& w = *found;
  // A record larger than the cell buffer is written as far as the buffer goes.
  const int64_t R = std::min(w.Rows, kWindowCellRows);
  const int64_t C = std::min(w.Columns, kWindowCellColumns);
  if (R < 1 || C < 1) return false;
  count = std::clamp(count, 0, kStagingCells);

  // The cursor as a linear position 0 ... R x C; R x C is the position
  // after the last cell.
  const int64_t positions = R * C + 1;
  int64_t row = w.CursorRow;
  int64_t column = w.CursorColumn;
  int64_t p = row * C + column;
  auto settle = [&] {
    p = ((p % positions) + positions) % positions;
    row = p / C;
    column = p % C;
    // PendingWrap: the cursor stays after the last column instead of
    // wrapping at once.
    if (p != 0 && column == 0) {
      column = C;
      row -= 1;
    }
  };
  // A cursor set outside the window comes back into it as an advance would.
  if (row < 0 || row >= R || column < 0 || column > C) settle();

  const bool doubleByteCells =
      dbcsCells && (conversionCodePage == 932 || conversionCodePage == 936 ||
                    conversionCodePage == 949 || conversionCodePage == 950);
  const bool recordLatin = poledrv::LaysOutRightToLeft(CharacterSet);
  const bool reverse = attribute == 2 || attribute == 3;
  const bool shaping = poledrv::ShapesArabic(CharacterSet, DeviceModel, firmwareVersion);
  auto inside = [&](int64_t r, int64_t c) { return r >= 0 && r < R && c >= 0 && c < C; };
  auto cellAt = [&](int64_t r, int64_t c) -> DisplayCell& {
    return w.Cell(static_cast<int>(r), static_cast<int>(c));
  };

  for (int32_t i = 0; i < count; ++i) {
    DisplayCell s = stagingCells.cells[static_cast<size_t>(i)];
    const bool hasSecond = s.unit1 != 0;
    const bool lineFeed = s.unit0 == command::kLineFeed;
    const bool carriageReturn = s.unit0 == command::kCarriageReturn;

    // A full window scrolls up by one row before the character that no
    // longer fits.
    if (row == R - 1 && (column == C || (hasSecond && column == C - 1))) {
      for (int64_t r = 1; r < R; ++r)
        for (int64_t c = 0; c < C; ++c) cellAt(r - 1, c) = cellAt(r, c);
      for (int64_t c = 0; c < C; ++c) cellAt(R - 1, c) = DisplayCell::Blank();
      row = R - 2;
      column = C;
      p = row * C + column;
    }

    bool store = !lineFeed && !carriageReturn;
    if (column == C) {
      if (lineFeed && row < R - 1) {
        store = false;
      } else {
        row += 1;
        column = 0;
      }
    }

    if (shaping && inside(row, column)) {
      poledrv::ShapeArabic(column > 0 ? &cellAt(row, column - 1).unit0 : nullptr, s.unit0);
    }

    if (store) {
      if (s.unit0 == command::kTab) s.unit0 = 0x20;
      if (doubleByteCells) {
        // A double-byte character never starts in the last column.
        if (hasSecond && column == C - 1) {
          row += 1;
          column = 0;
          p += 1;
        }
        if (inside(row, column)) {
          DisplayCell& lead = cellAt(row, column);
          lead.unit0 = s.unit0;
          if (reverse) lead.reverse = 1;
        }
        if (hasSecond) {
          if (inside(row, column + 1)) {
            DisplayCell& trail = cellAt(row, column + 1);
            trail.unit0 = s.unit1;
            if (reverse) trail.reverse = 1;
          }
          p += 1;
        }
      } else if (inside(row, column)) {
        DisplayCell& cell = cellAt(row, column);
        cell.unit0 = s.unit0;
        cell.unit1 = s.unit1;
        cell.unit2 = s.unit2;
        if (reverse) cell.reverse = 1;
        // Latin text inside right-to-left text is kept in its own order.
        if (recordLatin && s.unit0 < 0x80 && s.unit0 != '-' && s.unit0 != ':' && s.unit0 != ' ') {
          if (w.FirstLatinColumn == -1) {
            w.FirstLatinColumn = static_cast<int32_t>(column);
          } else {
            w.LastLatinColumn = static_cast<int32_t>(column);
          }
        }
      }
    }

    if (carriageReturn) {
      p = p > C ? p - column : 0;
    } else if (lineFeed) {
      p += C;
    } else {
      p += 1;
    }
    settle();
  }

  w.CursorRow = static_cast<int32_t>(row);
  w.CursorColumn = static_cast<int32_t>(column);
  // The copies hold the cursor's position on the device.
  CursorRow = w.CursorRow - w.RowOffset + w.ViewportRow;
  CursorColumn = w.CursorColumn - w.ColumnOffset + w.ViewportColumn;
  while (composing.IsSet()) host::RealTimeSource().SleepMs(1);  // a lock wait: real time
  ComposeWindow(CurrentWindow);
  return true;
}

bool CPOSLDisplay::FlushDeviceImage(int32_t window, int32_t attribute, bool sendFrame) {
  SemaphoreGuard lock(flushLock.get());
  if (!lock.Held()) return false;
  BusyGuard busy(portBusy);
  FrameWriter out(commPort);
  out.Put(command::kCursorHome);
  // Window 0 blinks and reverses through the display's own commands. The
  // display blinks as a whole, so a frame without blink ends a blink that
  // an earlier frame started.
  bool reverseKnown = true;
  if (window == 0) {
    const uint8_t period = static_cast<uint8_t>(BlinkRate / 50);
    const bool blink = attribute == 1 || attribute == 3;
    if (attribute == 2 || attribute == 3) {
      out.Put(command::Reverse(1));
      reverseKnown = false;
    }
    if (blink) {
      out.Put(command::Blink(period));
    } else if (displayBlinking) {
      out.Put(command::Blink(0));
    }
    displayBlinking = blink;
  }
  if (!sendFrame) return out.Flush();

  // Only the device image is ever read, whatever size the device claims.
  const int rows = std::clamp(DeviceRows, 0, kImageRows);
  const int columns = std::clamp(DeviceColumns, 0, kImageColumns);
  {
    // A frame shows one composed state, not a half-written one.
    BusyGuard imageGuard(imageBusy);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) frameImage.Cell(r, c) = deviceImage.Cell(r, c);
  }
  auto cell = [&](int r, int c) -> const DisplayCell& { return frameImage.Cell(r, c); };

  ReverseState state(reverseKnown);
  if (conversionCodePage == poledrv::kUnicodeCodePage || unicodeMode) {
    out.Put(command::kUnicodeTextOpen);
    out.Put(unicodeVariant ? std::span<const uint8_t>(command::kUnicodeVariantForm)
                           : std::span<const uint8_t>(command::kUnicodeTableForm));
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        const DisplayCell& d = cell(r, c);
        for (uint16_t unit : {d.unit0, d.unit1, d.unit2}) {
          if (unit == 0) continue;
          state.Before(d, out);
          out.Put(static_cast<uint8_t>(unit & 0xFF));
          out.Put(static_cast<uint8_t>(unit >> 8));
        }
      }
    }
    state.End(out);
    out.Put(command::kUnicodeTextEnd);
    return out.Flush();
  }

  // Some right-to-left displays take each row from its right end.
  const bool mirrored = poledrv::LaysOutRightToLeft(conversionCodePage) &&
                        (UsbId().mirrorsRightToLeftRows.Contains(firmwareVersion) ||
                         Profile().mirrorsRightToLeftRows.Contains(firmwareVersion));
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < columns; ++i) {
      const DisplayCell& d = cell(r, mirrored ? columns - 1 - i : i);
      for (uint16_t unit : {d.unit0, d.unit1, d.unit2}) {
        const uint8_t byte = static_cast<uint8_t>(unit & 0xFF);
        if (byte == 0) continue;
        state.Before(d, out);
        out.Put(byte);
      }
    }
  }
  state.End(out);
  return out.Flush();
}
