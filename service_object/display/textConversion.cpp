// Unicode text into display cells: one staging cell per display position,
// converted with the conversion code page.
#include <string>
#include <string_view>

#include "core/poslDisplay.h"
#include "display/engineSupport.h"
#include "link/codePageTables.h"
#include "sys/codepage.h"

using poledrv::DisplayCell;
using poledrv::kStagingCells;

namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One character with a single- or double-byte code page: unit 0 the first
// byte, unit 1 the second one or 0. What the code page cannot show becomes
// the converter's default character, and so does everything when the code
// page is not known at all.
void ConvertWithCodePage(int32_t codePage, std::u16string_view character, DisplayCell& cell) {
  constexpr uint16_t kDefaultCharacter = '?';
  std::string bytes;
  if (codePage <= 0 || !host::ConvertToCodePage(static_cast<unsigned>(codePage), character, &bytes) ||
      bytes.empty()) {
    cell.unit0 = kDefaultCharacter;
    cell.unit1 = 0;
    return;
  }
  cell.unit0 = static_cast<uint8_t>(bytes[0]);
  cell.unit1 = bytes.size() > 1 ? static_cast<uint8_t>(bytes[1]) : 0;
}

// Marks that join the character before them in one cell.
bool IsCombiningMark(char16_t u) {
  return u == 0x0E31 || (u >= 0x0E34 && u <= 0x0E3A) || (u >= 0x0E47 && u <= 0x0E4E) ||
         (u >= 0x05B0 && u <= 0x05BD) || u == 0x05BF || u == 0x05C0 || u == 0x05C1;
}

// In Unicode mode a few characters are sent as the display's own symbol for
// them in the chosen character set (yen, won, tenge, dong).
char16_t UnicodeSubstitute(int32_t characterSet, char16_t u) {
  if (characterSet == 932 && u == u'\\') return 0xFFE5;
  if (characterSet == 949 && u == u'\\') return 0xFFE6;
  if (characterSet == 936 && u == u'$') return 0x04B0;
  if (characterSet == 1258 && u == u'#') return 0x20AB;
  return u;
}

}  // namespace

bool CPOSLDisplay::ConvertText(std::u16string_view text, int32_t* count) {
  int32_t n = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (n >= kStagingCells) {
      *count = n;
      return false;
    }
    DisplayCell& cell = stagingCells.cells[static_cast<size_t>(n)];
    if (unicodeMode) conversionCodePage = poledrv::kUnicodeCodePage;
    if (conversionCodePage == poledrv::kUnicodeCodePage) {
      // UTF-16 units go to the display as they are; up to two combining
      // marks share the cell of the character before them.
      const char16_t unit = text[i] == poledrv::kTab ? u' ' : text[i];
      cell.unit0 = UnicodeSubstitute(CharacterSet, unit);
      cell.unit1 = 0;
      cell.unit2 = 0;
      ++i;
      if (i < text.size() && IsCombiningMark(text[i])) cell.unit1 = text[i++];
      if (i < text.size() && IsCombiningMark(text[i])) cell.unit2 = text[i++];
      ++n;
      continue;
    }
    // A character outside the basic plane is one position, not two.
    size_t length = 1;
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) length = 2;
    std::u16string_view character = text.substr(i, length);
    if (character[0] == poledrv::kTab) character = u" ";
    ConvertWithCodePage(conversionCodePage, character, cell);
    ++n;
    i += length;
  }
  *count = n;
  return true;
}
