// Choosing the display's port when a device is claimed: from the device key
// (discovery mode 0) or by searching the USB ids of the model (mode 1).
#pragma once

#include <string>
#include <string_view>

#include "link/registryReader.h"

namespace poledrv {

// The device key value that mode 0 needs and did not find (absent or empty).
enum class MissingValue { None, Port, BaudRate };

constexpr int kUsbBaudRate = 9600;

// The service object's port fields. ChoosePort takes them as they are and
// returns them as the claim leaves them.
struct PortChoice {
  std::u16string portName;
  int portNumber = 0;
  int baudRate = 0;
  std::u16string vidPid;
  // Not None: the claim fails before opening anything.
  MissingValue missing = MissingValue::None;
};

// The port name always becomes the device key's "Port" value first.
//  Mode 0: port number from the text after its first three characters, baud
//          rate from "BaudRate".
//  Mode 1: for each USB id table row of the model, in order, vidPid becomes
//          the row's id and its instances are tried in turn; the first one
//          listed in SERIALCOMM gives the port ("COM<n>", n, 9600). Without
//          one the port number is 0, so that the open fails.
//  Other modes choose nothing.
PortChoice ChoosePort(CRegistryReader& reader, std::u16string_view deviceName,
                      std::u16string_view modelName, int discoveryMode, PortChoice current);

}  // namespace poledrv
