// The registry on Windows: the system's own, through advapi32. A host key
// handle is the system's handle itself, so nothing is kept here; names and
// paths go from the host layer's UTF-8 to the system's UTF-16 and back.
// The system computes HARDWARE\DEVICEMAP\SERIALCOMM and the USB device tree
// itself, and writes are not grouped: a RegTransact body changes the
// registry call by call, as every registration on Windows does. Every
// call goes through the thread's registry view (ScopedRegistryView): the
// process's own unless a program names one.
#include <algorithm>
#include <vector>

#include "registry/registry.h"
#include "sys/text.h"
#include "win32.h"

// The host layer defines these names itself.
#undef HKEY_CLASSES_ROOT
#undef HKEY_LOCAL_MACHINE

namespace host {

using win32::Utf8FromWide;
using win32::WideFromUtf8;

const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(system_registry::ClassesRoot());
const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(system_registry::LocalMachine());

namespace {

// The longest key name and value name the system stores, in characters.
constexpr DWORD kMaxKeyName = 255;
constexpr DWORD kMaxValueName = 16383;

// The view this thread's calls go through (ScopedRegistryView).
thread_local RegistryView currentView = RegistryView::Own;

// The access flag that names the thread's view; none for the process's own.
::REGSAM ViewFlag() {
  switch (currentView) {
    case RegistryView::Bits64: return KEY_WOW64_64KEY;
    case RegistryView::Bits32: return KEY_WOW64_32KEY;
    case RegistryView::Own: break;
  }
  return 0;
}

::HKEY Sys(HKEY key) { return reinterpret_cast<::HKEY>(key); }
HKEY Host(::HKEY key) { return reinterpret_cast<HKEY>(key); }
::DWORD* Sys(DWORD* p) { return reinterpret_cast<::DWORD*>(p); }

bool IsRoot(HKEY key) { return key == HKEY_CLASSES_ROOT || key == HKEY_LOCAL_MACHINE; }

// The value name as the system takes it: null for the default value.
struct ValueName {
  explicit ValueName(std::string_view name) : text(WideFromUtf8(name)) {}
  const wchar_t* get() const { return text.empty() ? nullptr : text.c_str(); }
  std::wstring text;
};

// A name the system gave back, into the caller's UTF-8 buffer: *length has
// the room with its NUL on input and the length without it on output.
LONG CopyName(std::wstring_view wide, char* name, DWORD* length) {
  if (!length) return ERROR_INVALID_PARAMETER;
  const std::string text = Utf8FromWide(wide);
  if (!name || *length < text.size() + 1) return ERROR_MORE_DATA;
  std::copy(text.begin(), text.end(), name);
  name[text.size()] = '\0';
  *length = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

}  // namespace

// Messages name the registry a device entry was looked for in.
std::string RegistryDirectory() { return "HKEY_LOCAL_MACHINE"; }

LONG RegOpenKey(HKEY root, std::string_view subKey, REGSAM access, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  ::HKEY key = nullptr;
  const LONG rc = RegOpenKeyExW(Sys(root), WideFromUtf8(subKey).c_str(), 0, access | ViewFlag(), &key);
  if (rc == ERROR_SUCCESS) *result = Host(key);
  return rc;
}

LONG RegCreateKey(HKEY root, std::string_view subKey, DWORD options, REGSAM access, HKEY* result,
                  DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  ::HKEY key = nullptr;
  const LONG rc = RegCreateKeyExW(Sys(root), WideFromUtf8(subKey).c_str(), 0, nullptr, options,
                                  access | ViewFlag(), nullptr, &key, Sys(disposition));
  if (rc == ERROR_SUCCESS) *result = Host(key);
  return rc;
}

LONG RegCloseKey(HKEY key) {
  if (IsRoot(key)) return ERROR_SUCCESS;
  return ::RegCloseKey(Sys(key));
}

LONG RegQueryValue(HKEY key, std::string_view valueName, DWORD* type, uint8_t* data, DWORD* size) {
  const ValueName name(valueName);
  return RegQueryValueExW(Sys(key), name.get(), nullptr, Sys(type), data, Sys(size));
}

LONG RegSetValue(HKEY key, std::string_view valueName, DWORD type, const uint8_t* data, DWORD size) {
  const ValueName name(valueName);
  return RegSetValueExW(Sys(key), name.get(), 0, type, data, size);
}

LONG RegDeleteValue(HKEY key, std::string_view valueName) {
  const ValueName name(valueName);
  return RegDeleteValueW(Sys(key), name.get());
}

LONG RegDeleteKey(HKEY key, std::string_view subKey) {
  if (subKey.empty() && IsRoot(key)) return ERROR_ACCESS_DENIED;
  return RegDeleteKeyExW(Sys(key), WideFromUtf8(subKey).c_str(), ViewFlag(), 0);
}

LONG RegDeleteTree(HKEY key, std::string_view subKey) {
  if (!subKey.empty()) {
    // The system's call takes no view: the key is opened in the thread's
    // view, emptied, then deleted from there.
    ::HKEY opened = nullptr;
    const std::wstring name = WideFromUtf8(subKey);
    LONG rc = RegOpenKeyExW(Sys(key), name.c_str(), 0,
                            DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | ViewFlag(),
                            &opened);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegDeleteTreeW(opened, nullptr);
    ::RegCloseKey(opened);
    if (rc != ERROR_SUCCESS) return rc;
    return RegDeleteKeyExW(Sys(key), name.c_str(), ViewFlag(), 0);
  }
  // The key itself: the system's call empties it, the plain delete then
  // takes the key.
  if (IsRoot(key)) return ERROR_ACCESS_DENIED;
  const LONG rc = RegDeleteTreeW(Sys(key), nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  return RegDeleteKeyW(Sys(key), L"");
}

LONG RegEnumKey(HKEY key, DWORD index, char* name, DWORD* nameLength) {
  wchar_t buffer[kMaxKeyName + 1];
  ::DWORD length = kMaxKeyName + 1;
  const LONG rc = RegEnumKeyExW(Sys(key), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  return CopyName(std::wstring_view(buffer, length), name, nameLength);
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* type, uint8_t* data,
                  DWORD* size) {
  std::vector<wchar_t> buffer(kMaxValueName + 1);
  ::DWORD length = kMaxValueName + 1;
  const LONG rc = RegEnumValueW(Sys(key), index, buffer.data(), &length, nullptr, Sys(type), data,
                                Sys(size));
  if (rc != ERROR_SUCCESS) return rc;
  return CopyName(std::wstring_view(buffer.data(), length), name, nameLength);
}

LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* values,
                     DWORD* maxValueNameLength, DWORD* maxValueLength) {
  ::DWORD keyCount = 0, valueCount = 0, maxData = 0;
  LONG rc = RegQueryInfoKeyW(Sys(key), nullptr, nullptr, nullptr, &keyCount, nullptr, nullptr,
                             &valueCount, nullptr, &maxData, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // The system counts name lengths in UTF-16 units, the host layer in
  // UTF-8 bytes: the names are looked at when a length is asked for.
  if (maxSubKeyLength) {
    DWORD longest = 0;
    for (::DWORD i = 0; i < keyCount; ++i) {
      wchar_t buffer[kMaxKeyName + 1];
      ::DWORD length = kMaxKeyName + 1;
      if (RegEnumKeyExW(Sys(key), i, buffer, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      longest = std::max<DWORD>(longest, static_cast<DWORD>(Utf8FromWide({buffer, length}).size()));
    }
    *maxSubKeyLength = longest;
  }
  if (maxValueNameLength) {
    DWORD longest = 0;
    std::vector<wchar_t> buffer(kMaxValueName + 1);
    for (::DWORD i = 0; i < valueCount; ++i) {
      ::DWORD length = kMaxValueName + 1;
      if (RegEnumValueW(Sys(key), i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      longest = std::max<DWORD>(longest, static_cast<DWORD>(Utf8FromWide({buffer.data(), length}).size()));
    }
    *maxValueNameLength = longest;
  }
  if (subKeys) *subKeys = keyCount;
  if (values) *values = valueCount;
  if (maxValueLength) *maxValueLength = maxData;
  return ERROR_SUCCESS;
}

LONG RegGetString(HKEY root, std::string_view subKey, std::string_view valueName, std::string* text) {
  HKEY key = nullptr;
  LONG rc = RegOpenKey(root, subKey, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD type = 0, size = 0;
  rc = RegQueryValue(key, valueName, &type, nullptr, &size);
  std::vector<uint8_t> data(size);
  // The value may grow between the two calls; the second call then says so.
  if (rc == ERROR_SUCCESS) rc = RegQueryValue(key, valueName, &type, data.data(), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  if (text) *text = RegSzToUtf8(data.data(), size);
  return ERROR_SUCCESS;
}

namespace {

LONG SetAt(HKEY root, std::string_view subKey, std::string_view valueName, DWORD type,
           const std::vector<uint8_t>& data) {
  HKEY key = nullptr;
  LONG rc = RegCreateKey(root, subKey, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValue(key, valueName, type, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return rc;
}

}  // namespace

LONG RegSetString(HKEY root, std::string_view subKey, std::string_view valueName,
                  std::string_view text) {
  return SetAt(root, subKey, valueName, REG_SZ, Utf8ToRegSz(text));
}

LONG RegSetDword(HKEY root, std::string_view subKey, std::string_view valueName, DWORD value) {
  std::vector<uint8_t> data(sizeof value);
  std::copy_n(reinterpret_cast<const uint8_t*>(&value), sizeof value, data.begin());
  return SetAt(root, subKey, valueName, REG_DWORD, data);
}

std::vector<RegistryView> RegistryViews() {
  if (sizeof(void*) == 8) return {RegistryView::Bits64, RegistryView::Bits32};
  // A 32-bit process: on 64-bit Windows it runs under WOW64.
  ::BOOL wow64 = FALSE;
  if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) return {RegistryView::Bits64, RegistryView::Bits32};
  return {RegistryView::Bits32};
}

ScopedRegistryView::ScopedRegistryView(RegistryView view) : previous_(currentView) { currentView = view; }

ScopedRegistryView::~ScopedRegistryView() { currentView = previous_; }

bool KeyExistsInOtherView(HKEY root, std::string_view subKey) {
  const RegistryView own = sizeof(void*) == 8 ? RegistryView::Bits64 : RegistryView::Bits32;
  for (RegistryView view : RegistryViews()) {
    if (view == own) continue;
    ScopedRegistryView in(view);
    HKEY key = nullptr;
    if (RegOpenKey(root, subKey, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
      RegCloseKey(key);
      return true;
    }
  }
  return false;
}

// The system reports failures by their code; there is never more to say.
std::string RegLastError() { return {}; }

std::string RegErrorText(LONG rc) { return win32::ErrorText(static_cast<::DWORD>(rc)); }

LONG RegTransact(const std::function<LONG()>& body) { return body(); }

std::vector<uint8_t> Utf8ToRegSz(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  const auto* bytes = reinterpret_cast<const uint8_t*>(wide.c_str());
  // The characters and their terminating NUL, little-endian as the system's.
  return std::vector<uint8_t>(bytes, bytes + (wide.size() + 1) * sizeof(char16_t));
}

std::string RegSzToUtf8(const uint8_t* data, size_t size) {
  std::u16string wide(size / sizeof(char16_t), u'\0');
  std::copy_n(data, wide.size() * sizeof(char16_t), reinterpret_cast<uint8_t*>(wide.data()));
  const size_t nul = wide.find(u'\0');
  if (nul != std::u16string::npos) wide.resize(nul);
  return Utf16ToUtf8(wide);
}

}  // namespace host
