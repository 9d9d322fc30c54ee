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

}  // namespace host
