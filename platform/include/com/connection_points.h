// Connection-point containers without connection points, for objects that
// deliver their events another way but must answer IConnectionPointContainer.
#pragma once

#include "com/base.h"

namespace host {

// A new enumerator that yields no connection points (one reference).
HRESULT CreateEmptyConnectionPointEnum(IEnumConnectionPoints** points);

}  // namespace host
