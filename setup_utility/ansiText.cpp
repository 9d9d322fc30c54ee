// Cutting typed text to what an ANSI buffer of a given size holds. The byte
// count of a prefix only grows with its length, so the cut is found by a
// binary search over prefixes: a handful of conversions, not one per
// character.
#include "ansiText.h"

#include <algorithm>
#include <vector>

#include "sys/codepage.h"

namespace polecfg {

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// ends[k] is the length in UTF-16 units of the first k + 1 code points.
std::vector<size_t> CodePointEnds(std::u16string_view text) {
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size();) {
    i += (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ? 2 : 1;
    ends.push_back(i);
  }
  return ends;
}

}  // namespace

std::u16string CutToAnsiBuffer(std::u16string_view text, unsigned codePage, size_t bufferBytes) {
  if (bufferBytes == 0) return {};
  const size_t room = bufferBytes - 1;  // the NUL takes the last byte
  const std::vector<size_t> ends = CodePointEnds(text);
  // Every character takes at least one byte, so at most `room` of them fit.
  size_t high = std::min(ends.size(), room);
  if (!host::IsCodePageSupported(codePage)) return std::u16string(text.substr(0, high ? ends[high - 1] : 0));
  auto fits = [&](size_t count) {
    if (count == 0) return true;
    std::string bytes;
    host::ConvertToCodePage(codePage, text.substr(0, ends[count - 1]), &bytes);
    return bytes.size() <= room;
  };
  size_t low = 0;  // fits(low) always holds
  while (low < high) {
    const size_t mid = low + (high - low + 1) / 2;
    if (fits(mid))
      low = mid;
    else
      high = mid - 1;
  }
  return std::u16string(text.substr(0, low ? ends[low - 1] : 0));
}

}  // namespace polecfg
