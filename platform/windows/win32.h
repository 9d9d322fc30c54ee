// The Windows backend's one way to the system headers. Include it after
// every host header a source needs: <windows.h> defines macros with the
// names of host functions and constants (RegOpenKey, MessageBox,
// ERROR_SUCCESS, S_OK, HKEY_CLASSES_ROOT, ...), which must not reach the
// host declarations. The function macros whose names the host layer
// defines are undone here; the constant macros keep the system's values,
// which are the host layer's too, so a backend source names them
// unqualified and never as host::NAME.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <string_view>

#undef MessageBox
#undef OutputDebugString
#undef RegOpenKey
#undef RegCreateKey
#undef RegQueryValue
#undef RegSetValue
#undef RegDeleteKey
#undef RegDeleteValue
#undef RegDeleteTree
#undef RegEnumKey
#undef RegEnumValue
#undef RegQueryInfoKey

// The system's predefined registry roots. Their macros cast to HKEY, which
// inside namespace host is the host layer's handle type: they are taken
// here, outside it.
namespace system_registry {
inline ::HKEY ClassesRoot() { return HKEY_CLASSES_ROOT; }
inline ::HKEY LocalMachine() { return HKEY_LOCAL_MACHINE; }
}  // namespace system_registry

namespace host::win32 {

// The system's wide strings are UTF-16 like the host layer's.
inline const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline const char16_t* Utf16(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

// The system's description of a Win32 error code, without its line break.
std::string ErrorText(::DWORD code);

}  // namespace host::win32
