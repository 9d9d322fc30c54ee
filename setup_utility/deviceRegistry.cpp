// The registry calls behind POLECFG's Setup and Delete and its two lists.
#include "deviceRegistry.h"

#include <vector>

#include "sys/text.h"

namespace polecfg {

using namespace host;

CDeviceRegistry::~CDeviceRegistry() { CloseKey(); }

void CDeviceRegistry::CloseKey() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

LONG CDeviceRegistry::Keep(LONG rc) {
  lastResult_ = rc;
  lastDetail_ = rc == ERROR_SUCCESS ? std::string() : RegLastError();
  lastReason_ = rc == ERROR_SUCCESS ? std::string() : RegErrorText(rc);
  return rc;
}

void CDeviceRegistry::FormDevicePath(std::u16string_view deviceName) {
  path_ = std::string(kLineDisplayKey) + "\\" + Utf16ToUtf8(deviceName);
}

LONG CDeviceRegistry::EnumDeviceKey(DWORD index, std::u16string* name) {
  name->clear();
  LONG rc = Keep(RegOpenKey(HKEY_LOCAL_MACHINE, kLineDisplayKey, KEY_READ, &key_));
  if (rc != ERROR_SUCCESS) return rc;
  DWORD length = static_cast<DWORD>(deviceKeyName_.size());
  rc = Keep(RegEnumKey(key_, index, deviceKeyName_.data(), &length));
  if (rc == ERROR_SUCCESS) *name = Utf8ToUtf16(std::string_view(deviceKeyName_.data(), length));
  CloseKey();
  return rc;
}

LONG CDeviceRegistry::EnumSerialPort(DWORD index, std::u16string* port) {
  port->clear();
  LONG rc = Keep(RegOpenKey(HKEY_LOCAL_MACHINE, kSerialCommKey, KEY_READ, &key_));
  if (rc != ERROR_SUCCESS) return rc;
  DWORD length = static_cast<DWORD>(portValueName_.size());
  DWORD size = 0;
  if (RegEnumValue(key_, index, portValueName_.data(), &length, nullptr, nullptr, &size) ==
      ERROR_SUCCESS) {
    const std::string_view valueName(portValueName_.data(), length);
    if (RegQueryValue(key_, valueName, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      std::vector<uint8_t> data(size);
      if (RegQueryValue(key_, valueName, nullptr, data.data(), &size) == ERROR_SUCCESS)
        *port = Utf8ToUtf16(RegSzToUtf8(data.data(), size));
    }
  }
  CloseKey();
  return rc;
}

LONG CDeviceRegistry::CreateDeviceKey(std::u16string_view deviceName) {
  FormDevicePath(deviceName);
  LONG rc = Keep(RegOpenKey(HKEY_LOCAL_MACHINE, path_,
                            KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key_));
  if (rc == ERROR_SUCCESS) {
    CloseKey();
  } else if (rc == ERROR_FILE_NOT_FOUND) {
    // A creation that fails is reported as such: the open after it could only
    // say that there is no key, which hides why (e.g. no right to write).
    rc = Keep(RegCreateKey(HKEY_LOCAL_MACHINE, path_, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           &key_, nullptr));
    CloseKey();
    if (rc != ERROR_SUCCESS) return rc;
  }
  rc = Keep(RegOpenKey(HKEY_LOCAL_MACHINE, path_, KEY_ALL_ACCESS, &key_));
  if (rc != ERROR_SUCCESS) return rc;
  const std::vector<uint8_t> data = Utf8ToRegSz(Utf16ToUtf8(kServiceProgId));
  rc = Keep(RegSetValue(key_, "", REG_SZ, data.data(), static_cast<DWORD>(data.size())));
  CloseKey();
  return rc;
}

LONG CDeviceRegistry::SetDeviceValue(std::u16string_view deviceName, std::string_view valueName,
                                     std::u16string_view text) {
  FormDevicePath(deviceName);
  LONG rc = Keep(RegOpenKey(HKEY_LOCAL_MACHINE, path_, KEY_ALL_ACCESS, &key_));
  if (rc != ERROR_SUCCESS) return rc;
  const std::vector<uint8_t> data = Utf8ToRegSz(Utf16ToUtf8(text));
  rc = Keep(RegSetValue(key_, valueName, REG_SZ, data.data(), static_cast<DWORD>(data.size())));
  CloseKey();
  return rc;
}

LONG CDeviceRegistry::DeleteDeviceKey(std::u16string_view deviceName) {
  LONG rc = Keep(RegOpenKey(HKEY_LOCAL_MACHINE, kLineDisplayKey, KEY_ALL_ACCESS, &key_));
  if (rc != ERROR_SUCCESS) return rc;
  const std::string name = Utf16ToUtf8(deviceName);
  rc = Keep(RegDeleteKey(key_, name));
  CloseKey();
  // The registry refuses a key with subkeys as it refuses a missing right,
  // with the same code and no account of its own; only the first is no
  // matter of rights.
  if (rc == ERROR_ACCESS_DENIED && lastDetail_.empty() && HasSubkeys(deviceName))
    lastReason_ = name + " has subkeys, and an entry with subkeys is not deleted";
  return rc;
}

bool CDeviceRegistry::HasSubkeys(std::u16string_view deviceName) {
  FormDevicePath(deviceName);
  HKEY key = nullptr;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, path_, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0;
  const bool found = RegQueryInfoKey(key, &subkeys, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS && subkeys > 0;
  RegCloseKey(key);
  return found;
}

}  // namespace polecfg
