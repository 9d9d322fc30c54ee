// What the display shows for the bytes of its character tables: the code
// pages it shares with the host, and its own additions to them (the
// katakana table's symbols and kanji, the two-byte Hebrew presentation
// forms and Vietnamese letters).
#pragma once

#include <string>

namespace polesim {

// The characters (UTF-16) that a cell's bytes show in the table of code
// page cp (9320: the katakana table); empty when they show nothing known.
std::u16string DecodeTableBytes(int cp, const std::string& bytes);

}  // namespace polesim
