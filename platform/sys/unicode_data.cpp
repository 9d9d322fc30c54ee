#include "sys/unicode_data.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

namespace host {

namespace {

DecompositionTag TagOf(char32_t c) {
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_DECOMPOSITION_TYPE)) {
    case U_DT_NONE: return DecompositionTag::None;
    case U_DT_ISOLATED: return DecompositionTag::Isolated;
    case U_DT_FINAL: return DecompositionTag::Final;
    case U_DT_INITIAL: return DecompositionTag::Initial;
    case U_DT_MEDIAL: return DecompositionTag::Medial;
    default: return DecompositionTag::Other;
  }
}

}  // namespace

Decomposition CompatibilityDecomposition(char32_t c) {
  Decomposition d;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) return d;
  UChar mapping[32];
  const int32_t n = unorm2_getRawDecomposition(nfkc, static_cast<UChar32>(c), mapping, 32, &status);
  if (U_FAILURE(status) || n <= 0) return d;
  d.tag = TagOf(c);
  int32_t i = 0;
  while (i < n) {
    UChar32 cp = 0;
    U16_NEXT(mapping, i, n, cp);
    if (d.length == 0) d.first = static_cast<char32_t>(cp);
    d.last = static_cast<char32_t>(cp);
    ++d.length;
  }
  return d;
}

}  // namespace host
