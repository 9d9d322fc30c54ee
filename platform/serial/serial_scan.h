// Internal to the serial namespace: the sysfs scan of the hardware ports and
// what the mapping calls and the scan share. Linux-only, so it stays behind
// the namespace's portable calls (serial_namespace.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "serial/serial_namespace.h"

namespace host {

// A serial port found in sysfs.
struct DetectedPort {
  std::string ttyName;   // e.g. "ttyUSB0"
  std::string device;    // <devRoot>/<ttyName>
  std::string usbId;     // empty when not USB
  std::string instance;  // empty when not USB
};

// The sysfs root used when none is given: $POLEDRV_SYSFS_ROOT, else "/sys".
std::string SysfsRoot();

// Lists the hardware serial ports under <sysfsRoot>/class/tty: ttyS ports
// with a UART (their "type" is not 0), ttyUSB and ttyACM ports. USB ports
// carry the vendor and product id of their USB device and an instance name:
// the device's serial number when it has one, else its bus-port path (e.g.
// "1-1.4"), with "&<interface>" appended for interfaces other than 0.
// Empty arguments mean SysfsRoot() and "/dev".
std::vector<DetectedPort> DetectSerialPorts(std::string_view sysfsRoot = {},
                                            std::string_view devRoot = {});

// Writes a mapping as it is (no checks); optional values that are empty are
// removed.
LONG StoreComPort(const ComPortEntry& entry);

// The lowest number in 1..255 not used by ports; 0 when all are taken.
int LowestFreeNumber(const std::vector<ComPortEntry>& ports);

// The USB identity (usbId, instance) of one tty of the sysfs tree; false when
// the tree does not know the tty. A tty that is not USB leaves both empty.
bool IdentifyTty(std::string_view ttyName, std::string_view sysfsRoot, DetectedPort* port);

}  // namespace host
