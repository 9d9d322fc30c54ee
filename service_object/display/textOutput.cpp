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

// Places staged cells into a window at its cursor: wrapping at the end of a
// row, scrolling a full window up, carriage return and line feed. The
// cursor is a linear position 0 ... R x C, where R x C is the position
// after the last cell; a cursor after the last column waits there
// (PendingWrap) instead of wrapping at once.
class CellPlacer {
 public:
  struct Rules {
    bool doubleByteCells;  // a double-byte character takes two cells
    bool recordLatin;      // Latin text inside right-to-left text keeps its columns
    bool reverse;          // the cells are shown in reverse video
    bool shaping;          // Arabic letters take their joined forms
  };

  // rows and columns: the part of the window the cell buffer holds.
  CellPlacer(WindowRecord& w, int64_t rows, int64_t columns, Rules rules)
      : w_(w), R_(rows), C_(columns), positions_(rows * columns + 1), rules_(rules) {
    row_ = w.CursorRow;
    column_ = w.CursorColumn;
    p_ = row_ * C_ + column_;
    // A cursor set outside the window comes back into it as an advance would.
    if (row_ < 0 || row_ >= R_ || column_ < 0 || column_ > C_) Settle();
  }

  void Put(DisplayCell s) {
    const bool hasSecond = s.unit1 != 0;
    const bool lineFeed = s.unit0 == command::kLineFeed;
    const bool carriageReturn = s.unit0 == command::kCarriageReturn;

    // A full window scrolls up by one row before the character that no
    // longer fits.
    if (row_ == R_ - 1 && (column_ == C_ || (hasSecond && column_ == C_ - 1))) ScrollUp();

    bool store = !lineFeed && !carriageReturn;
    if (column_ == C_) {
      if (lineFeed && row_ < R_ - 1) {
        store = false;
      } else {
        row_ += 1;
        column_ = 0;
      }
    }

    if (rules_.shaping && Inside(row_, column_)) {
      poledrv::ShapeArabic(column_ > 0 ? &CellAt(row_, column_ - 1).unit0 : nullptr, s.unit0);
    }
    if (store) Store(s);

    if (carriageReturn) {
      p_ = p_ > C_ ? p_ - column_ : 0;
    } else if (lineFeed) {
      p_ += C_;
    } else {
      p_ += 1;
    }
    Settle();
  }

  int32_t Row() const { return static_cast<int32_t>(row_); }
  int32_t Column() const { return static_cast<int32_t>(column_); }

 private:
  bool Inside(int64_t r, int64_t c) const { return r >= 0 && r < R_ && c >= 0 && c < C_; }
  DisplayCell& CellAt(int64_t r, int64_t c) { return w_.Cell(static_cast<int>(r), static_cast<int>(c)); }

  // Row and column from the linear position.
  void Settle() {
    p_ = ((p_ % positions_) + positions_) % positions_;
    row_ = p_ / C_;
    column_ = p_ % C_;
    if (p_ != 0 && column_ == 0) {
      column_ = C_;
      row_ -= 1;
    }
  }

  void ScrollUp() {
    for (int64_t r = 1; r < R_; ++r)
      for (int64_t c = 0; c < C_; ++c) CellAt(r - 1, c) = CellAt(r, c);
    for (int64_t c = 0; c < C_; ++c) CellAt(R_ - 1, c) = DisplayCell::Blank();
    row_ = R_ - 2;
    column_ = C_;
    p_ = row_ * C_ + column_;
  }

  void Store(DisplayCell s) {
    if (s.unit0 == command::kTab) s.unit0 = 0x20;
    if (rules_.doubleByteCells) {
      StoreDoubleByte(s);
      return;
    }
    if (!Inside(row_, column_)) return;
    DisplayCell& cell = CellAt(row_, column_);
    cell.unit0 = s.unit0;
    cell.unit1 = s.unit1;
    cell.unit2 = s.unit2;
    if (rules_.reverse) cell.reverse = 1;
    // Latin text inside right-to-left text is kept in its own order.
    if (rules_.recordLatin && s.unit0 < 0x80 && s.unit0 != '-' && s.unit0 != ':' && s.unit0 != ' ') {
      if (w_.FirstLatinColumn == -1) {
        w_.FirstLatinColumn = static_cast<int32_t>(column_);
      } else {
        w_.LastLatinColumn = static_cast<int32_t>(column_);
      }
    }
  }

  void StoreDoubleByte(const DisplayCell& s) {
    const bool hasSecond = s.unit1 != 0;
    // A double-byte character never starts in the last column.
    if (hasSecond && column_ == C_ - 1) {
      row_ += 1;
      column_ = 0;
      p_ += 1;
    }
    if (Inside(row_, column_)) {
      DisplayCell& lead = CellAt(row_, column_);
      lead.unit0 = s.unit0;
      if (rules_.reverse) lead.reverse = 1;
    }
    if (hasSecond) {
      if (Inside(row_, column_ + 1)) {
        DisplayCell& trail = CellAt(row_, column_ + 1);
        trail.unit0 = s.unit1;
        if (rules_.reverse) trail.reverse = 1;
      }
      p_ += 1;
    }
  }

  WindowRecord& w_;
  const int64_t R_;
  const int64_t C_;
  const int64_t positions_;
  const Rules rules_;
  int64_t row_ = 0;
  int64_t column_ = 0;
  int64_t p_ = 0;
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

  CellPlacer::Rules rules;
  rules.doubleByteCells = dbcsCells && (conversionCodePage == 932 || conversionCodePage == 936 ||
                                        conversionCodePage == 949 || conversionCodePage == 950);
  rules.recordLatin = poledrv::LaysOutRightToLeft(CharacterSet);
  rules.reverse = attribute == 2 || attribute == 3;
  rules.shaping = poledrv::ShapesArabic(CharacterSet, DeviceModel, firmwareVersion);
  CellPlacer placer(w, R, C, rules);
  for (int32_t i = 0; i < count; ++i) placer.Put(stagingCells.cells[static_cast<size_t>(i)]);

  w.CursorRow = placer.Row();
  w.CursorColumn = placer.Column();
  // The copies hold the cursor's position on the device.
  CursorRow = w.CursorRow - w.RowOffset + w.ViewportRow;
  CursorColumn = w.CursorColumn - w.ColumnOffset + w.ViewportColumn;
  ComposeWindow(CurrentWindow);
  return true;
}

bool CPOSLDisplay::FlushDeviceImage(int32_t window, int32_t attribute, bool sendFrame) {
  // flushLock > portBusy > imageBusy: the lock table in core/poslDisplay.h.
  SemaphoreGuard lock(flushLock.get());
  if (!lock.Held()) return false;
  RankedGuard busy(portBusy);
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
    RankedGuard imageGuard(imageBusy);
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
