// The display's character tables as the conversion sees them: the
// converters of the code pages a display object uses, kept open for its
// life, and the tables that map text onto the display's own bytes (the
// katakana table of 9320 and the Vietnamese and Hebrew tables of the
// firmware that takes display bytes in place of characters).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "sys/codepage.h"

namespace poledrv {

// A few converters, opened at first use of their code page and kept: one
// object rarely uses more than two code pages, and opening one per
// character is what must never happen. Each remembers what it made of the
// single units it converted last, as a converter call costs far more than
// the text's other work per character. Used by one thread at a time (the
// one that converts DisplayText's text).
class CodePageConverters {
 public:
  // The bytes of one character (a unit or a surrogate pair) in code page
  // cp, at most `capacity`; 0 when cp is not known.
  size_t Convert(int32_t cp, std::u16string_view character, uint8_t* out, size_t capacity);

 private:
  // A unit's bytes as its converter gave them; a conversion depends on
  // nothing but the unit, as the converter starts afresh with each call.
  struct Remembered {
    char16_t unit = 0;
    bool known = false;
    uint8_t count = 0;
    std::array<uint8_t, 4> bytes{};
  };
  // Direct-mapped on the unit's low byte: a page's text mostly keeps to
  // one block of characters.
  static constexpr size_t kRemembered = 256;
  struct Slot {
    host::CodePageConverter converter;
    std::array<Remembered, kRemembered> remembered;
  };
  static size_t ConvertIn(Slot& slot, std::u16string_view character, uint8_t* out, size_t capacity);

  static constexpr size_t kSlots = 4;
  std::array<Slot, kSlots> slots_;
  size_t next_ = 0;  // the slot the next new code page takes
};

// The display byte of a two-byte code-page-932 character in the katakana
// table; nullopt when it has none.
std::optional<uint8_t> KatakanaByte(uint16_t code932);
// The display byte the Vietnamese table gives a character (the last byte
// that holds it); nullopt when none does.
std::optional<uint8_t> VietnameseByte(char16_t c);
// The display byte (80-FF) the Hebrew table gives a character.
std::optional<uint8_t> HebrewByte(char16_t c);

}  // namespace poledrv
