// Type-library registration on Windows: the system registers the library
// that the module carries as its "TYPELIB" resource 1 (built from the
// library's IDL), which also writes the interface keys that the system's
// marshaller needs for a dual interface. The table the caller passes says
// which library that must be; a module carrying another one is refused.
#include <cstring>

#include "com/typelib.h"
#include "sys/debug.h"
#include "win32.h"

namespace host {

namespace {

// Releases a system interface pointer at the end of a scope.
template <typename T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
};

}  // namespace

HRESULT RegisterTypeLib(const TypeLibInfo& lib, std::string_view modulePath,
                        std::string_view helpDir) {
  std::wstring path = win32::WideFromUtf8(modulePath);
  Held<::ITypeLib> loaded;
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &loaded.p);
  if (FAILED(hr)) return hr;
  ::TLIBATTR* attributes = nullptr;
  hr = loaded.p->GetLibAttr(&attributes);
  if (FAILED(hr)) return hr;
  const bool same = std::memcmp(&attributes->guid, &lib.libid, sizeof(::GUID)) == 0 &&
                    attributes->wMajorVerNum == lib.majorVersion &&
                    attributes->wMinorVerNum == lib.minorVersion && attributes->lcid == lib.lcid;
  loaded.p->ReleaseTLibAttr(attributes);
  if (!same) {
    OutputDebugString("type library: " + std::string(modulePath) + " carries another library than " +
                      GuidToString(lib.libid));
    return SELFREG_E_TYPELIB;
  }
  std::wstring folder = win32::WideFromUtf8(helpDir);
  return ::RegisterTypeLib(loaded.p, path.data(), folder.empty() ? nullptr : folder.data());
}

HRESULT UnRegisterTypeLib(const TypeLibInfo& lib) {
  // A library that is no longer registered has nothing left to remove.
  std::string path;
  if (QueryPathOfRegTypeLib(lib.libid, lib.majorVersion, lib.minorVersion, lib.lcid, &path) ==
      TYPE_E_LIBNOTREGISTERED) {
    return S_OK;
  }
  // The path of this module's bitness; the other one's, when registered
  // too, stays.
  constexpr ::SYSKIND kOwnKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
  return ::UnRegisterTypeLib(reinterpret_cast<const ::GUID&>(lib.libid), lib.majorVersion,
                             lib.minorVersion, lib.lcid, kOwnKind);
}

HRESULT QueryPathOfRegTypeLib(REFGUID libid, uint16_t major, uint16_t minor, LCID lcid,
                              std::string* path) {
  if (!path) return E_POINTER;
  ::BSTR found = nullptr;
  const HRESULT hr =
      ::QueryPathOfRegTypeLib(reinterpret_cast<const ::GUID&>(libid), major, minor, lcid, &found);
  if (FAILED(hr)) return TYPE_E_LIBNOTREGISTERED;
  *path = win32::Utf8FromWide(std::wstring_view(found, ::SysStringLen(found)));
  ::SysFreeString(found);
  return S_OK;
}

}  // namespace host
