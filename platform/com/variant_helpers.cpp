// Conveniences over the BSTR and VARIANT primitives, the same on every
// system: the wide strings callers keep, and variants built from values.
#include "com/automation.h"

namespace host {

BSTR SysAllocString(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

std::u16string_view BstrView(BSTR text) {
  if (!text) return {};
  return std::u16string_view(text, SysStringLen(text));
}

VARIANT MakeVariantI4(int32_t value) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT MakeVariantBool(bool value) {
  VARIANT v;
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT MakeVariantBstr(std::u16string_view text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

}  // namespace host
