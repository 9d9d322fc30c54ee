// Displays on network ports: text over loopback RFC 2217 beside the local
// pseudo-terminal, and how soon a display works again after its server
// restarts.
#pragma once

#include "table.h"

namespace bench {

void MeasureNetwork(Table& table, int calls, int restarts);

}  // namespace bench
