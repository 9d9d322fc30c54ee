// Type-library registration keys under HKEY_CLASSES_ROOT.
#include <cstdio>

#include "com/typelib.h"
#include "registry/registry.h"
#include "sys/text.h"

namespace host {

namespace {

// The platform subkey under the locale, naming the module's kind of binary.
constexpr const char* kPlatformKey = "linux64";

// Both parts are decimal: 1 and 10 give "1.10".
std::string VersionText(uint16_t major, uint16_t minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

// Hexadecimal without prefix or leading zeros, so 0x0409 gives "409". Registration and lookup both
// use this form and must keep agreeing on it.
std::string LocaleText(LCID lcid) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(lcid));
  return text;
}

// The key that holds one version of a library, such as TypeLib\{...}\1.0. Other versions are its
// siblings under the same LIBID.
std::string VersionKey(REFGUID libid, uint16_t major, uint16_t minor) {
  return "TypeLib\\" + GuidToString(libid) + "\\" + VersionText(major, minor);
}

// Chooses the interfaces that get an Interface key: one of the three flags is enough. Registering
// and unregistering share this test, so that both handle the same set.
bool Registered(const InterfaceInfo& info) {
  return info.flags & (kInterfaceDual | kInterfaceOleAutomation | kInterfaceDispatchOnly);
}

}  // namespace

// Writes the version's keys first and the interface keys after them. The first error stays in rc
// and skips all later writes; this function does not take back what it has already written.
// Whatever the error was, the caller gets TYPE_E_REGISTRYACCESS.
HRESULT RegisterTypeLib(const TypeLibInfo& lib, std::string_view modulePath,
                        std::string_view helpDir) {
  const std::string base = VersionKey(lib.libid, lib.majorVersion, lib.minorVersion);
  const std::string libid = GuidToString(lib.libid);
  LONG rc = RegSetString(HKEY_CLASSES_ROOT, base, "", Utf16ToUtf8(lib.help));
  if (rc == ERROR_SUCCESS) rc = RegSetString(HKEY_CLASSES_ROOT, base + "\\FLAGS", "", "0");
  if (rc == ERROR_SUCCESS) rc = RegSetString(HKEY_CLASSES_ROOT, base + "\\HELPDIR", "", helpDir);
  if (rc == ERROR_SUCCESS) {
    rc = RegSetString(HKEY_CLASSES_ROOT, base + "\\" + LocaleText(lib.lcid) + "\\" + kPlatformKey, "",
                      modulePath);
  }
  for (const InterfaceInfo* info : lib.interfaces) {
    if (rc != ERROR_SUCCESS) break;
    if (!Registered(*info)) continue;
    const std::string key = "Interface\\" + GuidToString(info->iid);
    rc = RegSetString(HKEY_CLASSES_ROOT, key, "", Utf16ToUtf8(info->name));
    // This entry names the owning library, and UnRegisterTypeLib compares it before deleting the
    // interface key.
    if (rc == ERROR_SUCCESS) rc = RegSetString(HKEY_CLASSES_ROOT, key + "\\TypeLib", "", libid);
    if (rc == ERROR_SUCCESS) {
      rc = RegSetString(HKEY_CLASSES_ROOT, key + "\\TypeLib", "Version",
                        VersionText(lib.majorVersion, lib.minorVersion));
    }
  }
  return rc == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(const TypeLibInfo& lib) {
  const std::string libid = GuidToString(lib.libid);
  LONG rc = RegDeleteTree(HKEY_CLASSES_ROOT, VersionKey(lib.libid, lib.majorVersion, lib.minorVersion));
  // A version that was not registered is no error, and the steps below still run.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return TYPE_E_REGISTRYACCESS;

  // The LIBID key goes with its last version.
  HKEY key = nullptr;
  if (RegOpenKey(HKEY_CLASSES_ROOT, "TypeLib\\" + libid, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD subkeys = 0;
    rc = RegQueryInfoKey(key, &subkeys, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    // The handle is closed before the key is deleted. With versions 1.0 and 2.0 registered,
    // removing 1.0 leaves a count of one and the LIBID key stays.
    if (rc == ERROR_SUCCESS && subkeys == 0) rc = RegDeleteTree(HKEY_CLASSES_ROOT, "TypeLib\\" + libid);
    if (rc != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
  }

  // Interface keys are removed only while they still name this library.
  for (const InterfaceInfo* info : lib.interfaces) {
    if (!Registered(*info)) continue;
    const std::string path = "Interface\\" + GuidToString(info->iid);
    std::string owner;
    // Without a readable owner the interface key is left alone.
    if (RegGetString(HKEY_CLASSES_ROOT, path + "\\TypeLib", "", &owner) != ERROR_SUCCESS) continue;
    // The texts are compared exactly, which works for entries written by RegisterTypeLib because
    // both come from GuidToString.
    if (owner != libid) continue;
    rc = RegDeleteTree(HKEY_CLASSES_ROOT, path);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return TYPE_E_REGISTRYACCESS;
  }
  return S_OK;
}

// Looks up exactly the given version and locale, with no fallback to a neighbouring one. Any
// failure to read the value is reported as TYPE_E_LIBNOTREGISTERED.
HRESULT QueryPathOfRegTypeLib(REFGUID libid, uint16_t major, uint16_t minor, LCID lcid,
                              std::string* path) {
  if (!path) return E_POINTER;
  const std::string key = VersionKey(libid, major, minor) + "\\" + LocaleText(lcid) + "\\" + kPlatformKey;
  if (RegGetString(HKEY_CLASSES_ROOT, key, "", path) != ERROR_SUCCESS) return TYPE_E_LIBNOTREGISTERED;
  return S_OK;
}

}  // namespace host
