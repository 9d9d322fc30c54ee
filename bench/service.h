// The display service poledrvd beside the direct path: a row from a
// client's request to the last byte on the display's line against the same
// call in process, a switch of sessions to the wire, and many displays
// each updated by a client of its own (CPU, memory, updates lost).
#pragma once

#include <string>

#include "table.h"

namespace bench {

void MeasureService(Table& table, const std::string& buildDir, int calls, int loadSeconds);

}  // namespace bench
