// A COM port as it stands, on Windows: the device SERIALCOMM lists for it,
// and an open of the port, closed again at once. Windows tells whether a
// port is there, free and a serial port only to a program that opens it;
// it refuses a port another program holds (the holder is not named), and
// it offers no permission of its own on COM ports.
#include "serial/port_status.h"

#include "comm_ports.h"
#include "serial/serial_namespace.h"
#include "win32.h"

namespace host {

namespace win32 {

std::string ComName(std::string_view name) {
  const int number = ParseComName(name);
  return number != 0 ? "COM" + std::to_string(number) : std::string(name);
}

std::string DescribeOpenError(std::string_view comName, unsigned long error, std::string_view device) {
  const std::string com(comName);
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return com + " is not a port of this machine now: plug the display in, or correct the device entry's port; " +
             ComNamesHint();
    // The system refuses a port another handle has open with "access
    // denied"; the sharing code is the host layer's for the same.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return com + " is in use by another program, which Windows does not name: close it, then try again " +
             "(Resource Monitor, resmon, finds it: search its CPU tab's Associated Handles for " +
             (device.empty() ? std::string("the port's device name") : std::string(device)) + ")";
    default:
      return com + " cannot be opened: " + ErrorText(error);
  }
}

std::string DescribeNoSerialPort(std::string_view comName) {
  return std::string(comName) + " is no serial port: correct the device entry's port";
}

}  // namespace win32

ComPortStatus InspectComPort(std::string_view name) {
  ComPortStatus status;
  status.number = ParseComName(name);
  if (status.number == 0) {
    status.problem = "\"" + std::string(name) + "\" is not a COM port name (COM1 to COM255)";
    return status;
  }
  status.known = true;
  const std::string com = "COM" + std::to_string(status.number);
  status.device = win32::ListedDevice(com);
  status.mapped = !status.device.empty();
  const std::wstring path = win32::WideFromUtf8("\\\\.\\" + com);
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const ::DWORD error = GetLastError();
    status.inUse = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    status.present = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    status.problem = win32::DescribeOpenError(com, error, status.device);
    return status;
  }
  // A name the system does not list may still open (a driver that keeps
  // out of SERIALCOMM): the port is there all the same.
  status.mapped = status.present = status.accessible = true;
  if (status.device.empty()) status.device = "\\\\.\\" + com;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ::DWORD lines = 0;
  if (!::GetCommState(handle, &dcb)) {
    status.problem = win32::DescribeNoSerialPort(com);
  } else if (!::GetCommModemStatus(handle, &lines)) {
    status.linesUnknown = true;
  }
  CloseHandle(handle);
  return status;
}

std::string ComNamesHint() {
  return "Device Manager shows the COM names under \"Ports (COM & LPT)\" (a USB display's appears when it is "
         "plugged in)";
}

std::string UnseenPortHint() {
  return "check that Device Manager lists it under \"Ports (COM & LPT)\": a display listed with a warning sign, or "
         "under \"Other devices\", needs its USB serial driver";
}

}  // namespace host
