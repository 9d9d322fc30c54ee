// Type-library tables: the static description of a library's interfaces
// (members, DISPIDs, parameter types and directions, help strings) and of its
// coclasses. A dual interface answers GetIDsOfNames and Invoke from its table;
// each member carries a thunk that makes the typed call once Invoke has
// checked and converted the arguments.
//
// Declaring an interface:
//
//   constexpr host::MemberInfo kMembers[] = {
//       {5, host::MemberKind::Method, u"CheckHealth", u"method CheckHealth",
//        {{{u"Level", host::VT_I4, host::ParamDir::In},
//          {u"pRC", host::VT_I4, host::ParamDir::OutRetval}}},
//        [](void* self, host::DispatchArgs& a) {
//          return static_cast<IMine*>(self)->CheckHealth(a.Long(0), a.LongPtr(1));
//        }},
//   };
//
// Parameters are numbered from 0 in declaration order, the [out, retval]
// parameter included.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "com/automation.h"

namespace host {

constexpr HRESULT TYPE_E_REGISTRYACCESS = MakeHResult(0x8002801Cu);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeHResult(0x8002801Du);

// A table's entries: a pointer and a count, made from an array. The
// tables are read by applications built as C++17 and by the C++20
// libraries alike, so they are written in one type that both have.
template <class T>
class TableSpan {
 public:
  constexpr TableSpan() = default;
  constexpr TableSpan(const T* data, size_t size) : data_(data), size_(size) {}
  template <size_t N>
  constexpr TableSpan(const T (&entries)[N]) : data_(entries), size_(N) {}

  constexpr const T* begin() const { return data_; }
  constexpr const T* end() const { return data_ + size_; }
  constexpr const T* data() const { return data_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const T& operator[](size_t i) const { return data_[i]; }

 private:
  const T* data_ = nullptr;
  size_t size_ = 0;
};

enum class ParamDir : uint8_t { In, InOut, Out, OutRetval };
enum class MemberKind : uint8_t { Method, PropertyGet, PropertyPut };

struct ParamInfo {
  std::u16string_view name;  // empty: no parameter
  // VT_I4, VT_BOOL or VT_BSTR; [in] parameters may also be VT_DISPATCH.
  VARTYPE type = VT_EMPTY;
  ParamDir dir = ParamDir::In;
};

constexpr size_t kMaxParams = 8;

// The converted arguments of one call, as the thunk sees them. In-parameters
// are values; [in, out], [out] and [out, retval] ones are pointers to storage
// that Invoke hands back to the caller after the call.
class DispatchArgs {
 public:
  int32_t Long(size_t i) const { return slots_[i].i4; }
  VARIANT_BOOL Bool(size_t i) const { return slots_[i].b; }
  BSTR Bstr(size_t i) const { return slots_[i].bstr; }
  IDispatch* Dispatch(size_t i) const { return slots_[i].disp; }
  int32_t* LongPtr(size_t i) { return slots_[i].pi4; }
  VARIANT_BOOL* BoolPtr(size_t i) { return slots_[i].pb; }
  BSTR* BstrPtr(size_t i) { return slots_[i].pbstr; }

 private:
  friend class DispatchCall;
  struct Slot {
    int32_t i4 = 0;
    VARIANT_BOOL b = VARIANT_FALSE;
    BSTR bstr = nullptr;
    IDispatch* disp = nullptr;
    int32_t* pi4 = nullptr;
    VARIANT_BOOL* pb = nullptr;
    BSTR* pbstr = nullptr;
  };
  std::array<Slot, kMaxParams> slots_{};
};

using MemberThunk = HRESULT (*)(void* object, DispatchArgs& args);

struct MemberInfo {
  DISPID id = 0;
  MemberKind kind = MemberKind::Method;
  std::u16string_view name;
  std::u16string_view help;
  std::array<ParamInfo, kMaxParams> params{};
  MemberThunk thunk = nullptr;

  constexpr size_t ParamCount() const {
    size_t n = 0;
    while (n < kMaxParams && !params[n].name.empty()) ++n;
    return n;
  }
  constexpr bool HasRetval() const {
    const size_t n = ParamCount();
    return n > 0 && params[n - 1].dir == ParamDir::OutRetval;
  }
};

enum InterfaceFlags : uint32_t {
  kInterfaceDual = 0x1,
  kInterfaceOleAutomation = 0x2,
  kInterfaceDispatchOnly = 0x4,  // a dispinterface
};

struct InterfaceInfo {
  std::u16string_view name;
  IID iid;
  std::u16string_view help;
  uint32_t flags = 0;
  TableSpan<MemberInfo> members;
};

struct CoclassInfo {
  std::u16string_view name;
  CLSID clsid;
  std::u16string_view help;
  const InterfaceInfo* defaultInterface = nullptr;
  const InterfaceInfo* defaultSource = nullptr;
};

struct TypeLibInfo {
  std::u16string_view name;
  GUID libid;
  uint16_t majorVersion = 1;
  uint16_t minorVersion = 0;
  LCID lcid = 0;
  std::u16string_view help;
  TableSpan<const InterfaceInfo*> interfaces;
  TableSpan<CoclassInfo> coclasses;
};

// IDispatch::GetIDsOfNames over a table. names[0] is a member name, further
// names are that member's parameter names (their DISPID is their position).
// Names compare case-insensitively. Unknown names get DISPID_UNKNOWN and the
// call answers DISP_E_UNKNOWNNAME.
HRESULT DispatchGetIDsOfNames(const InterfaceInfo& info, REFIID iid, const OLECHAR* const* names,
                              UINT count, DISPID* dispids);

// IDispatch::Invoke over a table: finds the member by DISPID and invoke kind
// (DISPATCH_PROPERTYGET also reaches methods with an [out, retval]
// parameter), checks the argument count, converts the arguments to the
// declared types, calls the thunk on object, writes [in, out] values back and
// puts the [out, retval] value into result. A failing status from the member
// becomes DISP_E_EXCEPTION with the status in excepInfo->scode; success codes
// pass through. argErr receives the rgvarg index of an argument that could
// not be converted.
HRESULT DispatchInvoke(const InterfaceInfo& info, void* object, DISPID member, REFIID iid,
                       WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                       UINT* argErr);

// Registration of a library under HKEY_CLASSES_ROOT:
//   TypeLib\{LIBID}\<major.minor>            (default) = help string
//   TypeLib\{LIBID}\<major.minor>\FLAGS      (default) = "0"
//   TypeLib\{LIBID}\<major.minor>\HELPDIR    (default) = helpDir
//   TypeLib\{LIBID}\<major.minor>\<lcid hex>\linux64 (default) = modulePath
//   Interface\{IID}                          (default) = interface name
//   Interface\{IID}\TypeLib                  (default) = {LIBID}, Version = "major.minor"
// for each dual, automation or dispatch interface of the library.
HRESULT RegisterTypeLib(const TypeLibInfo& lib, std::string_view modulePath,
                        std::string_view helpDir);
// Removes the version key of the library (and the LIBID key when no other
// version is left) and the library's interface keys. Registration that is
// already gone is no failure. Registry failures give TYPE_E_REGISTRYACCESS.
HRESULT UnRegisterTypeLib(const TypeLibInfo& lib);
// The module path registered for LIBID, version and locale;
// TYPE_E_LIBNOTREGISTERED when there is none.
HRESULT QueryPathOfRegTypeLib(REFGUID libid, uint16_t major, uint16_t minor, LCID lcid,
                              std::string* path);

}  // namespace host
