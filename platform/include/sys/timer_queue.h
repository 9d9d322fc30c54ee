// The default timer queue: callbacks run on a pool thread at a due time and
// then every period. Deleting a timer waits until a callback that is running
// for it has finished, so that nothing runs on an object after its timer is
// gone (the deleting thread must hold nothing that the callback waits for).
#pragma once

#include <cstdint>
#include <functional>

namespace host {

struct TimerEntry;
using TimerHandle = TimerEntry*;

// period 0 = run once. Returns null on failure.
TimerHandle CreateQueueTimer(std::function<void()> callback, uint32_t dueMs, uint32_t periodMs);
// Waits for a running callback of this timer unless called from inside it.
void DeleteQueueTimer(TimerHandle timer);

}  // namespace host
