// The same job done by a peer: an LCD daemon from Debian (package lcdproc)
// driving a serial VFD on a pseudo-terminal, and POLEDRV driving a simulated
// KR412, each asked by a client to show the same two 20-character lines.
#pragma once

#include <string>
#include <vector>

#include "table.h"

namespace bench {

void MeasurePeer(Table& table, int updates);

// The peer with many clients on its one display: `clients` connections,
// each with a screen of two string widgets; the first at foreground
// priority updates its lines `updates` times, each update with one of
// every other client's (at info priority, so never shown). Request to the
// line quiet again for each foreground update, and the daemon's CPU per
// update of all clients; `why` says what failed when times is short.
struct SharingFigures {
  std::vector<double> times;
  double cpuPerUpdateNs = 0;
  std::string why;
};
SharingFigures MeasurePeerSharing(int clients, int updates);

}  // namespace bench
