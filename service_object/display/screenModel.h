// The model of the screen that every text operation changes before anything
// is sent: five window records, the device image, one marquee strip per
// window (made with the window, see the object's marqueeBuffers) and the
// staging cells of one DisplayText call. All of them are fixed-size, so
// writing text never allocates.
#pragma once

#include <array>
#include <cstdint>

namespace poledrv {

struct DisplayCell {
  uint16_t unit0 = 0x20;  // the character as the display receives it
  uint16_t unit1 = 0;     // trail byte or combining mark of the same position
  uint16_t unit2 = 0;
  uint16_t reverse = 0;

  static constexpr DisplayCell Blank() { return DisplayCell{}; }
  bool operator==(const DisplayCell&) const = default;
};

constexpr int kWindowCount = 5;
constexpr int kWindowCellRows = 12;
constexpr int kWindowCellColumns = 64;
constexpr int kImageRows = 8;
constexpr int kImageColumns = 128;
constexpr int kStripRows = 24;
constexpr int kStripColumns = 384;
constexpr int kStagingCells = 256;

struct WindowRecord {
  int32_t Rows = 0, Columns = 0;
  int32_t ViewportRow = 0, ViewportColumn = 0;
  int32_t ViewportHeight = 0, ViewportWidth = 0;
  int32_t CursorRow = 0, CursorColumn = 0;
  int32_t MarqueeFormat = 0, MarqueeType = 0, MarqueeUnitWait = 300, MarqueeRepeatWait = 300;
  int32_t InterCharacterWait = 0;
  int32_t LastAttribute = 0;
  int32_t BlinkRate = 300;
  std::array<DisplayCell, kWindowCellRows * kWindowCellColumns> cells{};
  int32_t RowOffset = 0, ColumnOffset = 0;
  int32_t FirstLatinColumn = -1, LastLatinColumn = -1;
  int32_t MarqueeSteps = 0;
  bool StepPending = false, BlinkPhase = false, ShownBlinkPhase = false;
  bool InUse = false;

  DisplayCell& Cell(int r, int c) { return cells[static_cast<size_t>(r * kWindowCellColumns + c)]; }
  const DisplayCell& Cell(int r, int c) const {
    return cells[static_cast<size_t>(r * kWindowCellColumns + c)];
  }
  // Blanks the first rows x columns of the cell buffer, clipped to it.
  void BlankCells(int rows, int columns);
  // Makes the record a new window of rows x columns behind the given
  // viewport: in use, cursor home, not scrolled, no marquee, the default
  // waits, no Latin run, every cell blank (a scroll must never bring back
  // an earlier window's text).
  void Open(int32_t rows, int32_t columns, int32_t viewportRow, int32_t viewportColumn,
            int32_t viewportHeight, int32_t viewportWidth);
};

struct DeviceImage {
  std::array<DisplayCell, kImageRows * kImageColumns> cells{};
  DisplayCell& Cell(int r, int c) { return cells[static_cast<size_t>(r * kImageColumns + c)]; }
  const DisplayCell& Cell(int r, int c) const {
    return cells[static_cast<size_t>(r * kImageColumns + c)];
  }
  void Clear() { cells.fill(DisplayCell::Blank()); }
};

struct MarqueeBuffer {
  std::array<DisplayCell, kStripRows * kStripColumns> cells{};
  DisplayCell& Cell(int r, int c) { return cells[static_cast<size_t>(r * kStripColumns + c)]; }
  const DisplayCell& Cell(int r, int c) const {
    return cells[static_cast<size_t>(r * kStripColumns + c)];
  }
  void Clear() { cells.fill(DisplayCell::Blank()); }
};

struct StagingCells {
  std::array<DisplayCell, kStagingCells> cells{};
  void Clear() { cells.fill(DisplayCell::Blank()); }
};

inline void WindowRecord::BlankCells(int rows, int columns) {
  if (rows > kWindowCellRows) rows = kWindowCellRows;
  if (columns > kWindowCellColumns) columns = kWindowCellColumns;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) Cell(r, c) = DisplayCell::Blank();
}

inline void WindowRecord::Open(int32_t rows, int32_t columns, int32_t viewportRow,
                               int32_t viewportColumn, int32_t viewportHeight,
                               int32_t viewportWidth) {
  InUse = true;
  Rows = rows;
  Columns = columns;
  ViewportRow = viewportRow;
  ViewportColumn = viewportColumn;
  ViewportHeight = viewportHeight;
  ViewportWidth = viewportWidth;
  CursorRow = CursorColumn = 0;
  MarqueeFormat = MarqueeType = 0;
  MarqueeUnitWait = MarqueeRepeatWait = BlinkRate = 300;
  InterCharacterWait = 0;
  RowOffset = ColumnOffset = 0;
  FirstLatinColumn = LastLatinColumn = -1;
  BlankCells(kWindowCellRows, kWindowCellColumns);
}

}  // namespace poledrv
