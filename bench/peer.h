// The same job done by a peer: an LCD daemon from Debian (package lcdproc)
// driving a serial VFD on a pseudo-terminal, and POLEDRV driving a simulated
// KR412, each asked by a client to show the same two 20-character lines.
#pragma once

#include "table.h"

namespace bench {

void MeasurePeer(Table& table, int updates);

}  // namespace bench
