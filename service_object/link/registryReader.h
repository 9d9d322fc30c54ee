// Registry lookups for claiming a device: values of the device key, the ports
// the system lists in SERIALCOMM, and the USB instances Windows has seen for a
// vendor/product id. Every lookup opens its keys under HKEY_LOCAL_MACHINE for
// reading and closes them before it returns; no lookup reports an error of its
// own (a missing key or value gives empty text or 0).
#pragma once

#include <string>
#include <string_view>

#include "registry/registry.h"

namespace poledrv {

struct UsbInstancePort {
  std::u16string instanceName;  // empty when the index has no instance
  std::u16string portName;      // e.g. u"COM7"; empty when the instance has none
};

class CRegistryReader {
 public:
  // The value of the device key "SOFTWARE\OLEforRetail\ServiceOPOS\LineDisplay\<deviceName>"
  // as text, whatever its type; empty when the key or value is missing.
  std::u16string ReadDeviceValue(std::u16string_view deviceName, std::u16string_view valueName);
  // The number of the port that SERIALCOMM lists with exactly this name
  // (case-sensitive); 0 when it is not listed.
  int FindSerialCommPort(std::u16string_view portName);
  // Device instances under Enum\USB\Vid_vvvv&Pid_pppp for usbId "vvvv_pppp";
  // 0 when none or when the key is missing.
  int CountUsbInstances(std::u16string_view usbId);
  // The instance key at index and its "Device Parameters" PortName.
  UsbInstancePort GetUsbInstancePort(std::u16string_view usbId, int index);

  // The status of the last registry call.
  host::LONG LastStatus() const { return status; }

 private:
  // Forms "...\Enum\USB\Vid_<first four>&Pid_<last four>" into path.
  void FormUsbPath(std::u16string_view usbId);
  // Opens path for reading into key.
  bool OpenPath();
  void CloseKey();
  // The REG_SZ-style text of a value of key (up to its first NUL or the end
  // of its data); empty when it cannot be read.
  std::u16string QueryText(std::string_view valueName);

  host::HKEY key = nullptr;
  std::string path;
  host::LONG status = host::ERROR_SUCCESS;
  host::DWORD valueSize = 0;
  // Names in UTF-8, sized to the longest key name and value name the
  // registry stores.
  char subkeyName[256] = {};
  char valueName[16384] = {};
};

}  // namespace poledrv
