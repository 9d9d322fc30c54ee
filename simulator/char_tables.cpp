#include "char_tables.h"

#include "sys/codepage.h"

namespace polesim {

namespace {

// The katakana table: the half-width katakana and ASCII of code page 932's
// single bytes, and in the bytes that 932 uses to start a two-byte
// character, these symbols, weekday kanji and units.
struct RomGlyph {
  unsigned char byte;
  char16_t character;
};
constexpr RomGlyph kKatakanaRom[] = {
    {0x97, u'\u2192'}, {0x98, u'\u2190'}, {0x99, u'\u2191'}, {0x9A, u'\u2193'}, {0x9B, u'\u00D7'},
    {0x9C, u'\u00F7'}, {0x9D, u'\u00B1'}, {0x9E, u'\u2266'}, {0x9F, u'\u2267'}, {0xE0, u'\u25A1'},
    {0xE1, u'\u25A0'}, {0xE3, u'\u25CB'}, {0xE4, u'\u25CF'}, {0xE5, u'\u25C7'}, {0xE6, u'\u25C6'},
    {0xEA, u'\u25B2'}, {0xEB, u'\u25BC'}, {0xEC, u'\u300A'}, {0xED, u'\u300B'}, {0xF0, u'\u65E5'},
    {0xF1, u'\u6708'}, {0xF2, u'\u706B'}, {0xF3, u'\u6C34'}, {0xF4, u'\u6728'}, {0xF5, u'\u91D1'},
    {0xF6, u'\u571F'}, {0xF7, u'\u5E74'}, {0xF8, u'\u5186'}, {0xF9, u'\u5206'}, {0xFA, u'\u4EBA'},
    {0xFB, u'\u5927'}, {0xFC, u'\u4E2D'}, {0xFD, u'\u5C0F'}, {0xFE, u'\u3012'}, {0xFF, u'\u2103'}};

std::u16string Katakana(const std::string& bytes) {
  if (bytes.size() != 1) return {};
  const auto b = static_cast<unsigned char>(bytes[0]);
  for (const RomGlyph& glyph : kKatakanaRom)
    if (glyph.byte == b) return std::u16string(1, glyph.character);
  std::u16string text;
  return host::ConvertFromCodePageExactly(932, bytes, &text) ? text : std::u16string{};
}

// A two-byte cell of the tables that extend a single-byte code page: the
// lead byte names the block of the character, the second its low byte.
bool TwoByteCharacter(int cp, const std::string& bytes, char16_t* c) {
  if (bytes.size() != 2) return false;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const auto low = static_cast<unsigned char>(bytes[1]);
  if (cp == 1255 && lead == 0xFB) {
    *c = static_cast<char16_t>(0xFB00 | low);
    return true;
  }
  if (cp == 1258 && (lead == 0x1E || lead == 0x01)) {
    *c = static_cast<char16_t>(lead << 8 | low);
    return true;
  }
  if (cp == 1258 && lead == 0xEE) {
    *c = low;
    return true;
  }
  return false;
}

}  // namespace

std::u16string DecodeTableBytes(int cp, const std::string& bytes) {
  if (cp == 9320) return Katakana(bytes);
  if (cp <= 0) return {};
  char16_t c = 0;
  if (TwoByteCharacter(cp, bytes, &c)) return std::u16string(1, c);
  std::u16string text;
  return host::ConvertFromCodePageExactly(static_cast<unsigned>(cp), bytes, &text) ? text : std::u16string{};
}

}  // namespace polesim
