#include "link/portChoice.h"

#include "device/deviceProfile.h"
#include "sys/text.h"

namespace poledrv {

namespace {

void ChooseFromDeviceKey(CRegistryReader& reader, std::u16string_view deviceName, PortChoice* choice) {
  if (choice->portName.empty()) {
    choice->missing = MissingValue::Port;
    return;
  }
  choice->portNumber =
      choice->portName.size() > 3 ? host::ParseDecimal(std::u16string_view(choice->portName).substr(3)) : 0;
  std::u16string baud = reader.ReadDeviceValue(deviceName, u"BaudRate");
  if (baud.empty()) {
    choice->missing = MissingValue::BaudRate;
    return;
  }
  choice->baudRate = host::ParseDecimal(baud);
}

void SearchUsb(CRegistryReader& reader, std::u16string_view modelName, PortChoice* choice) {
  for (const UsbIdRow& row : kUsbIdTable) {
    if (modelName != row.model) continue;
    choice->vidPid = row.usbId;
    const int instances = reader.CountUsbInstances(row.usbId);
    for (int k = 0; k < instances; ++k) {
      // An instance of a display that is not plugged in keeps its key but is
      // not listed in SERIALCOMM, so it is passed over.
      int port = reader.FindSerialCommPort(reader.GetUsbInstancePort(row.usbId, k).portName);
      if (port != 0) {
        choice->portNumber = port;
        choice->portName = u"COM" + host::Utf8ToUtf16(std::to_string(port));
        choice->baudRate = kUsbBaudRate;
        return;
      }
    }
  }
  choice->portNumber = 0;
}

}  // namespace

PortChoice ChoosePort(CRegistryReader& reader, std::u16string_view deviceName,
                      std::u16string_view modelName, int discoveryMode, PortChoice current) {
  PortChoice choice = std::move(current);
  choice.missing = MissingValue::None;
  choice.portName = reader.ReadDeviceValue(deviceName, u"Port");
  if (discoveryMode == 0) {
    ChooseFromDeviceKey(reader, deviceName, &choice);
  } else if (discoveryMode == 1) {
    SearchUsb(reader, modelName, &choice);
  }
  return choice;
}

}  // namespace poledrv
