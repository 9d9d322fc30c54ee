// UTF-8 / UTF-16 conversions, and numbers read from registry text. Invalid
// input is replaced by U+FFFD, never dropped silently.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Whether the bytes are well-formed UTF-8 (what Utf8ToUtf16 takes without a
// substitution).
bool IsUtf8(std::string_view text);

// Registry text as a number: leading blanks, an optional sign, digits up to
// the first non-digit; text without digits gives 0. Saturates instead of
// overflowing.
int32_t ParseDecimal(std::u16string_view text);

// Whether two texts are the same when ASCII letters are compared without
// their case (USB ids, URL schemes).
bool SameText(std::string_view a, std::string_view b);

}  // namespace host
