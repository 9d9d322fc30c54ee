// The screen as text: cells decoded with the character table they were
// written with, and the framed picture that tests and --show print.
#include <cstdio>
#include <string>

#include "char_tables.h"
#include "display.h"
#include "sys/text.h"

namespace polesim {

namespace {

// Code pages in which a character may take two bytes; RowText tries to join neighbouring cells
// only for these.
bool IsDoubleByte(int cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

// Bytes of a table to UTF-8; empty when they show nothing known.
std::string Decode(int cp, const std::string& bytes) { return host::Utf16ToUtf8(DecodeTableBytes(cp, bytes)); }

// Zero units count as unused and are skipped, so the length of the result tells a one-byte cell
// from a two-byte one, and a cell of zeros gives an empty string.
std::string UnitsOf(const Cell& cell) {
  std::string bytes;
  for (uint16_t u : cell.units)
    if (u != 0) bytes.push_back(char(u & 0xFF));
  return bytes;
}

}  // namespace

std::string Display::CellText(int row, int column) const {
  const Cell& cell = At(row, column);
  if (cell.unicode) {
    std::u16string units;
    for (uint16_t u : cell.units)
      if (u != 0) units.push_back(char16_t(u));
    return host::Utf16ToUtf8(units);
  }
  std::string bytes = UnitsOf(cell);
  // Printable ASCII bypasses the table: 0x5C stays a backslash whatever the code page. The size
  // test comes first because an empty cell has no bytes[0].
  if (bytes.size() == 1 && uint8_t(bytes[0]) >= 0x20 && uint8_t(bytes[0]) < 0x7F) return bytes;
  std::string text = Decode(cell.codePage, bytes);
  return text.empty() ? "?" : text;
}

std::string Display::RowText(int row) const {
  std::string text;
  for (int c = 0; c < columns_; ++c) {
    const Cell& cell = At(row, c);
    // Models that keep a double-byte character in two cells: read the pair.
    if (!cell.unicode && IsDoubleByte(cell.codePage) && cell.units[1] == 0 && cell.units[0] >= 0x81 &&
        c + 1 < columns_) {
      const Cell& next = At(row, c + 1);
      // The second cell must hold a single byte of the same code page. On 932, 0x82 in column 3
      // and 0xA0 in column 4 become one character, and the loop goes on at column 5. If the pair
      // does not decode, this cell is shown alone and the next is examined afresh.
      if (!next.unicode && next.codePage == cell.codePage && next.units[1] == 0) {
        std::string pair{char(cell.units[0]), char(next.units[0])};
        std::string decoded = Decode(cell.codePage, pair);
        if (!decoded.empty()) {
          text += decoded;
          // Steps over the second cell, which would otherwise be printed again by itself.
          ++c;
          continue;
        }
      }
    }
    text += CellText(row, c);
  }
  return text;
}

std::string Display::Render() const {
  std::string out;
  char head[160];
  // The temporary strings behind c_str() live until this call ends. Being switched off hides an
  // update in progress.
  std::snprintf(head, sizeof head, "%s fw %s  %dx%d  brightness %d  %s%s\n",
                std::string(ModelName(settings_.model)).c_str(), settings_.firmware.c_str(), rows_,
                columns_, brightness_,
                blink_ ? ("blink every " + std::to_string(BlinkPeriodMs()) + " ms").c_str() : "no blink",
                !powered_ ? "  POWER OFF" : update_ != UpdateMode::Off ? "  UPDATING" : "");
  out += head;
  const std::string border = "+" + std::string(size_t(columns_), '-') + "+\n";
  for (int r = 0; r < rows_; ++r) {
    out += border;
    out += "|" + RowText(r) + "|";
    // Only rows 0 to 2 are looked up in marquees_.
    if (r < 3 && marquees_[size_t(r)].running)
      out += marquees_[size_t(r)].toRight ? " scrolling right" : " scrolling left";
    out += "\n";
    std::string marks;
    bool any = false;
    // Marks count cells, not characters, so after a joined pair they can stand further right than
    // the text they belong to.
    for (int c = 0; c < columns_; ++c) {
      bool rev = At(r, c).reverse;
      marks += rev ? '^' : ' ';
      any = any || rev;
    }
    if (any) out += ":" + marks + ": reverse\n";
  }
  out += border;
  return out;
}

// One text line per dot row; a height of 0 gives an empty string.
std::string Display::RenderBitmap() const {
  std::string out;
  for (int y = 0; y < bitmap_.height; ++y) {
    for (int x = 0; x < bitmap_.width; ++x) out += bitmap_.Dot(x, y) ? '#' : '.';
    out += '\n';
  }
  return out;
}

}  // namespace polesim
