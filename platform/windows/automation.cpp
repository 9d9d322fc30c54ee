// BSTR strings and VARIANT values on Windows: the system's own (oleaut32).
// A BSTR must come from the system's allocator, since the caller of a COM
// method frees what the method hands out; a VARIANT converts as the system
// converts, for every type a late-bound caller passes. The host types are
// laid out as the system's (abi_checks.cpp holds them to it).
#include <cstring>

#include "com/automation.h"
#include "win32.h"

namespace host {

namespace {

::BSTR Sys(BSTR text) { return reinterpret_cast<::BSTR>(text); }
BSTR Host(::BSTR text) { return reinterpret_cast<BSTR>(text); }
::VARIANT* Sys(VARIANT* v) { return reinterpret_cast<::VARIANT*>(v); }
// The system declares its sources writable; it does not write them.
::VARIANT* Sys(const VARIANT* v) { return reinterpret_cast<::VARIANT*>(const_cast<VARIANT*>(v)); }

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  return text ? Host(::SysAllocString(win32::Wide(text))) : nullptr;
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  BSTR s = Host(::SysAllocStringLen(win32::Wide(text), length));
  // The system leaves the characters of a null source undefined.
  if (s && !text) std::memset(s, 0, static_cast<size_t>(length) * sizeof(OLECHAR));
  return s;
}

void SysFreeString(BSTR text) { ::SysFreeString(Sys(text)); }

UINT SysStringLen(BSTR text) { return ::SysStringLen(Sys(text)); }

void VariantInit(VARIANT* v) { ::VariantInit(Sys(v)); }

HRESULT VariantClear(VARIANT* v) { return ::VariantClear(Sys(v)); }

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == src) return dest ? S_OK : E_INVALIDARG;
  return ::VariantCopy(Sys(dest), Sys(src));
}

namespace {

// The types whose conversions the host layer promises; the system converts
// many more.
bool PromisedType(VARTYPE vt) {
  switch (vt & ~VT_BYREF) {
    case VT_EMPTY: case VT_I2: case VT_I4: case VT_BOOL: case VT_BSTR: case VT_DISPATCH:
    case VT_UNKNOWN: case VT_VARIANT:
      return true;
    default:
      return false;
  }
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  // Booleans become "True" and "False" as text, as on Linux, rather than
  // the system's default of -1 and 0.
  const HRESULT hr = ::VariantChangeType(Sys(dest), Sys(src), flags | VARIANT_ALPHABOOL, vt);
  // A type outside those promised that the system cannot convert either is
  // refused for its type, as on Linux.
  if (FAILED(hr) && (!PromisedType(src->vt) || !PromisedType(vt))) return DISP_E_BADVARTYPE;
  return hr;
}

}  // namespace host
