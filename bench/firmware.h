// A full firmware update of a page-protocol display (family 2) against the
// waits the protocol makes.
#pragma once

#include "bench_support.h"
#include "table.h"

namespace bench {

void MeasureFirmwareUpdate(Table& table, const Environment& environment);

}  // namespace bench
