// The period jitter of the software animation: a marquee and a blinking
// window on a simulated display, timed by the display's receive stamps.
#pragma once

#include "table.h"

namespace bench {

// periods: how many periods each animation runs for.
void MeasureAnimationJitter(Table& table, int periods);

}  // namespace bench
