// UTF-8 / UTF-16 conversions. Invalid input is replaced by U+FFFD, never
// dropped silently.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Whether the bytes are well-formed UTF-8 (what Utf8ToUtf16 takes without a
// substitution).
bool IsUtf8(std::string_view text);

}  // namespace host
