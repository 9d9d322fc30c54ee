// A COM port as it stands, on Windows: the system keeps the state of its
// ports to itself until one is opened, so only the name is known here.
#include "serial/port_status.h"

namespace host {

ComPortStatus InspectComPort(std::string_view name) {
  ComPortStatus status;
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix) name.remove_prefix(kDevicePrefix.size());
  int number = 0;
  const bool com = name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
                   (name[2] == 'M' || name[2] == 'm') && name[3] != '0';
  for (size_t i = 3; com && i < name.size() && number <= 255; ++i) {
    if (name[i] < '0' || name[i] > '9') {
      number = 0;
      break;
    }
    number = number * 10 + (name[i] - '0');
  }
  status.number = com && number >= 1 && number <= 255 ? number : 0;
  if (status.number == 0) {
    status.problem = "\"" + std::string(name) + "\" is not a COM port name (COM1 to COM255)";
    return status;
  }
  status.device = "\\\\.\\COM" + std::to_string(status.number);
  return status;
}

}  // namespace host
