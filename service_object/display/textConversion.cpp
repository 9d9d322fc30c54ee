// Unicode text into display cells: one staging cell per display position,
// converted with the conversion code page. Right-to-left text is reordered
// first where the display needs it; a few firmware versions take some
// characters as bytes of their own tables, mapped before conversion.
#include <string>
#include <string_view>

#include "core/poslDisplay.h"
#include "display/characterSets.h"
#include "device/commandSet.h"
#include "display/rightToLeft.h"
#include "link/codePageTables.h"

using poledrv::DisplayCell;
using poledrv::kKatakanaCodePage;
using poledrv::kStagingCells;
using poledrv::kUnicodeCodePage;

namespace {

constexpr uint16_t kDefaultCharacter = '?';
// Room for any one character; the displays' code pages need two bytes at most.
constexpr size_t kMaxCharacterBytes = 8;

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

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

// The firmware that takes Vietnamese and Hebrew letters as bytes of its own
// tables, and Romanian comma letters as their cedilla twins.
enum class PreMapping { None, Vietnamese, Hebrew, Romanian };

PreMapping PreMappingFor(const poledrv::ModelProfile& profile, int32_t fw, int32_t characterSet) {
  if (!profile.mapsToOwnTables.Contains(fw)) return PreMapping::None;
  switch (characterSet) {
    case 1258: return PreMapping::Vietnamese;
    case 1255: return PreMapping::Hebrew;
    case 852: return PreMapping::Romanian;
    default: return PreMapping::None;
  }
}

// One unit of the text as the conversion sees it, and whether a display
// table turned it into a display byte.
struct Mapped {
  char16_t unit;
  bool displayByte;
};

Mapped PreMap(PreMapping mapping, char16_t c) {
  std::optional<uint8_t> byte;
  if (mapping == PreMapping::Vietnamese) byte = poledrv::VietnameseByte(c);
  if (mapping == PreMapping::Hebrew) byte = poledrv::HebrewByte(c);
  if (byte) return {*byte, true};
  if (mapping != PreMapping::None && c >= 0x0218 && c <= 0x021B) {
    constexpr char16_t kCedilla[] = {0x015E, 0x015F, 0x0162, 0x0163};
    return {kCedilla[c - 0x0218], false};
  }
  return {c, false};
}

// Characters of the text that would be display commands: everything below
// a space but the carriage return and line feed that move the cursor.
bool IsCommandCharacter(char16_t u) {
  return u < 0x20 && u != poledrv::command::kCarriageReturn && u != poledrv::command::kLineFeed;
}

// The units of the text after the pre-mapping; a TAB and U+0000 read as a
// space (a cell whose first unit is 0 is never sent, which would shift the
// rest of the frame), and so does any other control character unless the
// installation passes them on: text comes from applications (an item name
// from a database), and 1C 3E 03 in it would put a display into its update
// mode.
class Source {
 public:
  Source(std::u16string_view text, PreMapping mapping, bool passControls)
      : text_(text), mapping_(mapping), passControls_(passControls) {}
  size_t size() const { return text_.size(); }
  Mapped At(size_t i) const {
    Mapped m = PreMap(mapping_, text_[i]);
    if (!m.displayByte && IsCommandCharacter(m.unit) &&
        (!passControls_ || m.unit == poledrv::command::kTab || m.unit == 0))
      m.unit = u' ';
    return m;
  }
  char16_t Original(size_t i) const { return text_[i]; }
  // One character from i: the unit, or a surrogate pair.
  size_t LengthAt(size_t i) const {
    return IsHighSurrogate(text_[i]) && i + 1 < text_.size() && IsLowSurrogate(text_[i + 1]) ? 2 : 1;
  }

 private:
  std::u16string_view text_;
  PreMapping mapping_;
  bool passControls_;
};

// Fills display cells from the text, one character (with the marks that
// join it) a cell, for the conversion code page.
class CellWriter {
 public:
  CellWriter(const Source& source, poledrv::CodePageConverters& converters, int32_t codePage,
             int32_t characterSet, bool hebrewBytes)
      : source_(source),
        converters_(converters),
        codePage_(codePage),
        characterSet_(characterSet),
        hebrewBytes_(hebrewBytes) {}

  // Fills the cell from the character at i; returns where the next one starts.
  size_t Fill(DisplayCell& cell, size_t i) {
    const Mapped m = source_.At(i);
    const size_t length = source_.LengthAt(i);
    switch (codePage_) {
      case 874: return ConvertedWithMarks(cell, 874, i, length);
      case kUnicodeCodePage: return Unicode(cell, i, m.unit, length);
      case 1255: return Hebrew(cell, i, m, length);
      case 1258: return Vietnamese(cell, i, m.unit, length);
      default: return Other(cell, i, length);
    }
  }

 private:
  // The character at i (length units) in code page cp: its bytes, or the
  // default character when the code page cannot show it or is not known.
  size_t Convert(int32_t cp, size_t i, size_t length) {
    char16_t units[2] = {source_.At(i).unit, length > 1 ? source_.At(i + 1).unit : u'\0'};
    const size_t n = converters_.Convert(cp, std::u16string_view(units, length), bytes_, sizeof bytes_);
    if (n == 0) bytes_[0] = kDefaultCharacter;
    return n == 0 ? 1 : n;
  }
  // Up to two combining marks after the character go into units 1 and 2.
  template <typename UnitOf>
  void JoinMarks(DisplayCell& cell, size_t& i, UnitOf unitOf) {
    for (uint16_t* slot : {&cell.unit1, &cell.unit2}) {
      if (i >= source_.size() || !IsCombiningMark(source_.Original(i))) return;
      *slot = unitOf(i);
      ++i;
    }
  }
  uint16_t ConvertedMark(int32_t cp, size_t i) {
    const Mapped m = source_.At(i);
    if (m.displayByte) return m.unit;
    Convert(cp, i, 1);
    return bytes_[0];
  }

  // The marks from next on, converted in code page cp; returns where the
  // next character starts.
  size_t MarksFrom(DisplayCell& cell, size_t next, int32_t cp) {
    JoinMarks(cell, next, [&](size_t k) { return ConvertedMark(cp, k); });
    return next;
  }
  // The character at i in code page cp and the marks that join it.
  size_t ConvertedWithMarks(DisplayCell& cell, int32_t cp, size_t i, size_t length) {
    Convert(cp, i, length);
    cell.unit0 = bytes_[0];
    return MarksFrom(cell, i + length, cp);
  }

  size_t Unicode(DisplayCell& cell, size_t i, char16_t c, size_t length) {
    cell.unit0 = UnicodeSubstitute(characterSet_, c);
    i += 1;
    if (length == 2) {
      // Both halves of the pair in one cell: one position on the display.
      cell.unit1 = source_.At(i).unit;
      return i + 1;
    }
    JoinMarks(cell, i, [&](size_t k) -> uint16_t { return source_.At(k).unit; });
    return i;
  }

  size_t Hebrew(DisplayCell& cell, size_t i, Mapped m, size_t length) {
    const char16_t c = m.unit;
    if (c > 0xFB00 && !m.displayByte) {
      cell.unit0 = 0xFB;
      cell.unit1 = c & 0xFF;
      return i + 1;
    }
    if (!hebrewBytes_ || !m.displayByte) return ConvertedWithMarks(cell, 1255, i, length);
    cell.unit0 = c;
    return MarksFrom(cell, i + length, 1255);
  }

  size_t Vietnamese(DisplayCell& cell, size_t i, char16_t c, size_t length) {
    const uint8_t h = c >> 8, l = c & 0xFF;
    if (h == 0x1E || (h == 0x01 && (l == 0x28 || l == 0x29 || l == 0x68 || l == 0x69))) {
      cell.unit0 = h;
      cell.unit1 = l;
    } else if (h == 0xEE || (h == 0x00 && (l == 0xC3 || l == 0xCC || l == 0xD2 || l == 0xD5 || l == 0xDD ||
                                           l == 0xE3 || l == 0xEC || l == 0xF2 || l == 0xF5 || l == 0xFD))) {
      cell.unit0 = 0xEE;
      cell.unit1 = l;
    } else {
      Convert(1258, i, length);
      cell.unit0 = bytes_[0];
    }
    return i + length;
  }

  size_t Other(DisplayCell& cell, size_t i, size_t length) {
    const size_t got = Convert(codePage_, i, length);
    cell.unit0 = bytes_[0];
    cell.unit1 = got > 1 ? bytes_[1] : 0;
    if (characterSet_ == kKatakanaCodePage && got == 2) {
      if (const auto byte = poledrv::KatakanaByte(static_cast<uint16_t>(bytes_[0] << 8 | bytes_[1]))) {
        cell.unit0 = *byte;
        cell.unit1 = 0;
      }
    }
    return i + length;
  }

  const Source& source_;
  poledrv::CodePageConverters& converters_;
  const int32_t codePage_;
  const int32_t characterSet_;
  // On this firmware Hebrew letters are already display bytes when they
  // reach the 1255 conversion; the rest is converted as usual.
  const bool hebrewBytes_;
  uint8_t bytes_[kMaxCharacterBytes];
};

}  // namespace

bool CPOSLDisplay::ConvertText(std::u16string& text, int32_t* count) {
  using namespace poledrv;
  if (ReordersRightToLeft(CharacterSet, vidPid, DeviceModel, firmwareVersion)) ReverseLeftToRightRuns(text);
  // The conversion code page this text settles: katakana is converted as
  // 932, and any character in Unicode mode makes it the Unicode page. The
  // animation timers read it (with unicodeMode) for every frame under
  // portBusy, so a change is stored once, under it, and the cells are
  // written with a copy.
  int32_t codePage = conversionCodePage;
  if (CharacterSet == kKatakanaCodePage && !UsesUnicodeFrames(DeviceModel, firmwareVersion)) codePage = 932;
  if (unicodeMode && !text.empty()) codePage = kUnicodeCodePage;
  if (codePage != conversionCodePage) {
    host::RankedGuard busy(portBusy);
    conversionCodePage = codePage;
  }
  const PreMapping mapping = PreMappingFor(Profile(), firmwareVersion, CharacterSet);
  const Source source(text, mapping, passControlCharacters);
  CellWriter writer(source, converters, codePage, CharacterSet, mapping == PreMapping::Hebrew);

  int32_t n = 0;
  size_t i = 0;
  while (i < source.size()) {
    if (n >= kStagingCells) {
      *count = n;
      return false;
    }
    DisplayCell& cell = stagingCells.cells[static_cast<size_t>(n++)];
    cell.unit1 = cell.unit2 = 0;
    i = writer.Fill(cell, i);
  }
  *count = n;
  return true;
}
