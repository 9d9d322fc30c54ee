// Internal to the Windows backend: what its port sources share. The COM
// name and the device the system lists for it, and the words for a port
// that cannot be opened, which the open of a claim and the look at a port
// before it both give, so that a check showing the two finds the one in
// the other.
#pragma once

#include <string>
#include <string_view>

namespace host::win32 {

// "COM7" for "COM7", "com7" and "\\.\COM7"; the name as given when it is
// no COM name.
std::string ComName(std::string_view name);

// The device HKLM\HARDWARE\DEVICEMAP\SERIALCOMM lists for the COM name
// ("\Device\Serial0", a USB adapter's own), the name the system's tools
// show for the port; empty when the port is not listed, that is not there.
std::string ListedDevice(std::string_view comName);

// Why the port could not be opened, with what to do, for the system's error
// code of CreateFile; device is the port's ListedDevice, or empty.
std::string DescribeOpenError(std::string_view comName, unsigned long error, std::string_view device);

// The name opens, but what it leads to is no serial port.
std::string DescribeNoSerialPort(std::string_view comName);

}  // namespace host::win32
