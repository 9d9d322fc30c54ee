// Character data on Windows. The system normalises text but does not say
// how a decomposition is tagged, and the tag is what tells the four forms
// of an Arabic letter apart: those decompositions come from a table made
// from the Unicode data when the backend is built (positional_forms.cmake).
// Every other decomposition is the system's compatibility normalisation of
// the one character, tagged Other; for the few characters whose mapping
// decomposes further, that is the full decomposition rather than one step.
#include <algorithm>
#include <iterator>

#include "sys/unicode_data.h"
#include "win32.h"

namespace host {

namespace {

struct PositionalForm {
  char32_t code;
  DecompositionTag tag;
  char32_t first;
  char32_t last;
  int length;
};

constexpr PositionalForm kPositionalForms[] = {
#include "positional_forms.inc"
};

// Longest compatibility decomposition of one character, in UTF-16 units.
constexpr int kMaxMapping = 32;

size_t EncodeUtf16(char32_t c, wchar_t* out) {
  if (c < 0x10000) {
    out[0] = static_cast<wchar_t>(c);
    return 1;
  }
  c -= 0x10000;
  out[0] = static_cast<wchar_t>(0xD800 + (c >> 10));
  out[1] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
  return 2;
}

}  // namespace

Decomposition CompatibilityDecomposition(char32_t c) {
  Decomposition d;
  const auto* end = std::end(kPositionalForms);
  const auto* form = std::lower_bound(std::begin(kPositionalForms), end, c,
                                      [](const PositionalForm& f, char32_t code) { return f.code < code; });
  if (form != end && form->code == c) {
    d.tag = form->tag;
    d.first = form->first;
    d.last = form->last;
    d.length = form->length;
    return d;
  }
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return d;
  wchar_t source[2];
  const size_t units = EncodeUtf16(c, source);
  wchar_t mapping[kMaxMapping];
  const int n = NormalizeString(NormalizationKD, source, static_cast<int>(units), mapping, kMaxMapping);
  if (n <= 0 || (static_cast<size_t>(n) == units && std::equal(source, source + units, mapping))) return d;
  d.tag = DecompositionTag::Other;
  for (int i = 0; i < n; ++i) {
    char32_t cp = static_cast<char16_t>(mapping[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char16_t>(mapping[++i]) - 0xDC00);
    }
    if (d.length == 0) d.first = cp;
    d.last = cp;
    ++d.length;
  }
  return d;
}

}  // namespace host
