// Internal to the serial namespace: shared by the mapping calls and the scan.
#pragma once

#include <vector>

#include "serial/serial_namespace.h"

namespace host {

// Writes a mapping as it is (no checks); optional values that are empty are
// removed.
LONG StoreComPort(const ComPortEntry& entry);

// The lowest number in 1..255 not used by ports; 0 when all are taken.
int LowestFreeNumber(const std::vector<ComPortEntry>& ports);

// The USB identity (usbId, instance) of one tty of the sysfs tree; false when
// the tree does not know the tty. A tty that is not USB leaves both empty.
bool IdentifyTty(std::string_view ttyName, std::string_view sysfsRoot, DetectedPort* port);

}  // namespace host
