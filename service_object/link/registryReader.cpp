/*
 * Looks up port settings in the registry. Each lookup builds a key path in the path member, opens
 * it into key, reads through QueryText or an enumeration call, and closes key again. Because path,
 * key, status and the name buffers are shared members, one reader can serve only one lookup at a
 * time.
 */
#include "link/registryReader.h"

#include <vector>

#include "sys/text.h"

namespace poledrv {

namespace {

constexpr std::string_view kDeviceKeyPrefix = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\";
constexpr std::string_view kUsbEnumPrefix = "SYSTEM\\CurrentControlSet\\Enum\\USB\\";
constexpr std::string_view kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Value data taken as little-endian UTF-16 up to its first NUL or the end of
// the data, whichever comes first; an odd last byte is not a character.
std::u16string DataAsText(const std::vector<uint8_t>& data, size_t size) {
  // The bytes 43 00 37 00 00 00 become "C7": each pair is low byte first, and the zero pair ends
  // the text.
  std::u16string text;
  for (size_t i = 0; i + 1 < size && i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

}  // namespace

// Overwrites key, so an earlier key must be closed first. After a failure key is null and CloseKey
// has nothing to do.
bool CRegistryReader::OpenPath() {
  status = host::RegOpenKey(host::HKEY_LOCAL_MACHINE, path, host::KEY_READ, &key);
  if (status != host::ERROR_SUCCESS) key = nullptr;
  return status == host::ERROR_SUCCESS;
}

// Leaves status alone, so callers can still test the result of their last query after closing.
void CRegistryReader::CloseKey() {
  if (key != nullptr) host::RegCloseKey(key);
  key = nullptr;
}

std::u16string CRegistryReader::QueryText(std::string_view name) {
  valueSize = 0;
  // The first call passes no buffer and only learns the size; the second fetches the data into a
  // buffer of that size.
  status = host::RegQueryValue(key, name, nullptr, nullptr, &valueSize);
  if (status != host::ERROR_SUCCESS) return {};
  std::vector<uint8_t> data(valueSize);
  status = host::RegQueryValue(key, name, nullptr, data.data(), &valueSize);
  if (status != host::ERROR_SUCCESS) return {};
  return DataAsText(data, valueSize);
}

std::u16string CRegistryReader::ReadDeviceValue(std::u16string_view deviceName,
                                                std::u16string_view valueName16) {
  path = std::string(kDeviceKeyPrefix) + host::Utf16ToUtf8(deviceName);
  if (!OpenPath()) return {};
  std::u16string text = QueryText(host::Utf16ToUtf8(valueName16));
  CloseKey();
  return text;
}

int CRegistryReader::FindSerialCommPort(std::u16string_view portName) {
  path = kSerialCommKey;
  if (!OpenPath()) return 0;
  host::DWORD values = 0;
  status = host::RegQueryInfoKey(key, nullptr, nullptr, &values, nullptr, nullptr);
  if (status != host::ERROR_SUCCESS) {
    CloseKey();
    return 0;
  }
  for (host::DWORD i = 0; i < values; ++i) {
    // The call takes the buffer's capacity and hands back the name's length in the same variable,
    // so it is reset for each value.
    host::DWORD nameLength = sizeof valueName;
    status = host::RegEnumValue(key, i, valueName, &nameLength, nullptr, nullptr, nullptr);
    // One unreadable entry is skipped, and the search goes on with the next.
    if (status != host::ERROR_SUCCESS) continue;
    std::u16string data = QueryText(std::string_view(valueName, nameLength));
    if (data != portName) continue;
    // "COM12" -> 12: the letters of the prefix go, the number stays.
    size_t start = data.find_first_not_of(u"COM");
    CloseKey();
    return start == std::u16string::npos ? 0 : host::ParseDecimal(std::u16string_view(data).substr(start));
  }
  CloseKey();
  return 0;
}

void CRegistryReader::FormUsbPath(std::u16string_view usbId) {
  std::u16string_view vendor = usbId.substr(0, 4);
  // "1234_5678" gives vendor 1234 and product 5678; an id of four characters or fewer serves whole
  // as both.
  std::u16string_view product = usbId.size() > 4 ? usbId.substr(usbId.size() - 4) : usbId;
  path = std::string(kUsbEnumPrefix) + "Vid_" + host::Utf16ToUtf8(vendor) + "&Pid_" +
         host::Utf16ToUtf8(product);
}

int CRegistryReader::CountUsbInstances(std::u16string_view usbId) {
  FormUsbPath(usbId);
  if (!OpenPath()) return 0;
  host::DWORD subkeys = 0;
  status = host::RegQueryInfoKey(key, &subkeys, nullptr, nullptr, nullptr, nullptr);
  CloseKey();
  return status == host::ERROR_SUCCESS ? static_cast<int>(subkeys) : 0;
}

UsbInstancePort CRegistryReader::GetUsbInstancePort(std::u16string_view usbId, int index) {
  UsbInstancePort result;
  FormUsbPath(usbId);
  const std::string usbPath = path;
  if (OpenPath()) {
    host::DWORD nameLength = sizeof subkeyName;
    // A negative index would turn into a huge unsigned one in the cast, so it counts as past the
    // end without a call.
    status = index < 0 ? host::ERROR_NO_MORE_ITEMS
                       : host::RegEnumKey(key, static_cast<host::DWORD>(index), subkeyName, &nameLength);
    if (status == host::ERROR_SUCCESS) {
      result.instanceName = host::Utf8ToUtf16(std::string_view(subkeyName, nameLength));
    }
    CloseKey();
  }
  // Without an instance name there is no subkey to form a path for, so both fields go back empty.
  if (result.instanceName.empty()) return result;
  path = usbPath + "\\" + host::Utf16ToUtf8(result.instanceName) + "\\Device Parameters";
  if (OpenPath()) {
    result.portName = QueryText("PortName");
    CloseKey();
  }
  return result;
}

}  // namespace poledrv
