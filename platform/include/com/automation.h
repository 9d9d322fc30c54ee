// Automation: BSTR strings, VARIANT values, dispatch parameters and the
// IDispatch interface through which late-bound callers reach an object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "com/base.h"

namespace host {

// A BSTR points at UTF-16 characters preceded by their length in bytes (32
// bits) and followed by a NUL. It is allocated by the host layer, so that any
// module of the process may free what another allocated. A null BSTR reads as
// the empty string.
using BSTR = OLECHAR*;
using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // text may be null: zero-filled
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
// Conveniences for the wide strings the callers keep.
BSTR SysAllocString(std::u16string_view text);
std::u16string_view BstrView(BSTR text);

using DISPID = int32_t;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeHResult(0x80020007u);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000Bu);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHResult(0x8002000Fu);

using VARTYPE = uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_BYREF = 0x4000;

class IDispatch;

// Laid out as the system's VARIANT (the type, three reserved words, then a
// value with room for two pointers), so that arrays of them and the values
// they point at cross module boundaries unchanged on Windows.
struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  WORD wReserved1 = 0;
  WORD wReserved2 = 0;
  WORD wReserved3 = 0;
  struct RecordRoom {
    void* record;
    void* recordInfo;
  };
  union {
    int16_t iVal;
    int32_t lVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    int16_t* piVal;
    int32_t* plVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    VARIANT* pvarVal;
    void* byref = nullptr;
    RecordRoom recordRoom;  // never used here: sizes the value as the system's
    int64_t llVal;          // never used here: aligns it as the system's (8 bytes)
  };
};

// Empties a variant without looking at what it held.
void VariantInit(VARIANT* v);
// Frees what the variant owns (a BSTR, a reference) and empties it. By-ref
// variants own nothing.
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts to VT_I4, VT_BOOL, VT_BSTR, VT_I2 or VT_DISPATCH from those and
// from their by-ref forms (VT_VARIANT by reference is followed). dest may be
// src. DISP_E_TYPEMISMATCH when the value cannot be converted (text that is
// no number), DISP_E_OVERFLOW when it does not fit, DISP_E_BADVARTYPE for
// other types.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt);

// Builders for callers and tests; the result owns its BSTR.
VARIANT MakeVariantI4(int32_t value);
VARIANT MakeVariantBool(bool value);
VARIANT MakeVariantBstr(std::u16string_view text);

struct DISPPARAMS {
  VARIANT* rgvarg = nullptr;  // arguments in reverse order: the last is first
  DISPID* rgdispidNamedArgs = nullptr;
  UINT cArgs = 0;
  UINT cNamedArgs = 0;
};

// In the system's field order, reserved fields included.
struct EXCEPINFO {
  WORD wCode = 0;
  WORD wReserved = 0;
  BSTR bstrSource = nullptr;
  BSTR bstrDescription = nullptr;
  BSTR bstrHelpFile = nullptr;
  uint32_t dwHelpContext = 0;
  void* pvReserved = nullptr;
  HRESULT(HOST_COMCALL* pfnDeferredFillIn)(EXCEPINFO* info) = nullptr;
  HRESULT scode = S_OK;
};

// Type information is described by the type-library tables (com/typelib.h);
// the ITypeInfo interface itself is not offered.
class ITypeInfo;

class IDispatch : public IUnknown {
 public:
  virtual HRESULT HOST_COMCALL GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT HOST_COMCALL GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT HOST_COMCALL GetIDsOfNames(REFIID iid, const OLECHAR* const* names, UINT count, LCID lcid,
                                             DISPID* dispids) = 0;
  virtual HRESULT HOST_COMCALL Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                      VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;

 protected:
  ~IDispatch() = default;
};

}  // namespace host
