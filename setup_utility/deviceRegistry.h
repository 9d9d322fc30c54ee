// CDeviceRegistry: the registry work of POLECFG. Every operation opens the key
// it needs, does one thing, closes the key and returns the Win32 result
// (0 for success), which it also keeps as the last result.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "registry/registry.h"

namespace polecfg {

// Where OPOS control objects look for line-display device entries.
inline constexpr std::string_view kLineDisplayKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay";
inline constexpr std::string_view kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The device key's default value: the ProgID the control object creates.
inline constexpr std::u16string_view kServiceProgId = u"POLEDRV.POSLDisplay.1";

class CDeviceRegistry {
 public:
  CDeviceRegistry() = default;
  ~CDeviceRegistry();
  CDeviceRegistry(const CDeviceRegistry&) = delete;
  CDeviceRegistry& operator=(const CDeviceRegistry&) = delete;

  // The name of the device key with that index under the LineDisplay key.
  host::LONG EnumDeviceKey(host::DWORD index, std::u16string* name);
  // The port name (e.g. COM3) held by the SERIALCOMM value with that index.
  // Success whenever the key could be opened; the name is then empty when the
  // value could not be read.
  host::LONG EnumSerialPort(host::DWORD index, std::u16string* port);
  // Makes sure the device key exists and names the service object.
  host::LONG CreateDeviceKey(std::u16string_view deviceName);
  // One REG_SZ value of an existing device key.
  host::LONG SetDeviceValue(std::u16string_view deviceName, std::string_view valueName,
                            std::u16string_view text);
  // Deletes a device key that has no subkeys.
  host::LONG DeleteDeviceKey(std::u16string_view deviceName);

  host::LONG LastResult() const { return lastResult_; }
  // The registry's own account of the last failure, such as the file it could
  // not write; empty when it gave none (a missing key, a key with subkeys).
  const std::string& LastDetail() const { return lastDetail_; }
  // Why the last failure happened, in words: the registry's own account when
  // it gave one, else what its code means; empty after a success.
  const std::string& LastReason() const { return lastReason_; }

 private:
  void FormDevicePath(std::u16string_view deviceName);
  bool HasSubkeys(std::u16string_view deviceName);
  // Keeps rc as the last result, with the registry's detail of a failure;
  // called right after the failing call, before the detail is cleared.
  host::LONG Keep(host::LONG rc);
  void CloseKey();

  host::HKEY key_ = nullptr;
  std::string path_;
  host::LONG lastResult_ = host::ERROR_SUCCESS;
  std::string lastDetail_;
  std::string lastReason_;
  // Key and value names are at most 255 bytes, plus the NUL.
  std::array<char, 256> deviceKeyName_{};
  std::array<char, 256> portValueName_{};
};

}  // namespace polecfg
