// The default timer queue on Windows: the system's (CreateTimerQueueTimer).
// Two things the host layer promises are added on top: the callbacks of one
// timer never overlap (a round that comes while the last one still runs is
// skipped, as a slow callback delays its timer instead of piling up), and a
// timer may be deleted from its own callback, where waiting for it would
// never end: such a timer is retired and freed once the system says its
// last callback has returned. A round the system had already queued when
// the timer was deleted still comes; it finds the timer deleted and does
// nothing.
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "sys/timer_queue.h"
#include "win32.h"

namespace host {

struct TimerEntry {
  std::function<void()> callback;
  HANDLE timer = nullptr;
  std::atomic<bool> running{false};
  std::atomic<bool> deleted{false};
  // The thread running the callback, 0 between rounds.
  std::atomic<DWORD> thread{0};
  // Set by the system once the last callback of a retired timer returned.
  HANDLE done = nullptr;
};

namespace {

std::mutex retiredMutex;
std::vector<TimerEntry*> retired;

void FreeFinishedRetired() {
  std::lock_guard<std::mutex> lock(retiredMutex);
  for (auto it = retired.begin(); it != retired.end();) {
    TimerEntry* entry = *it;
    if (WaitForSingleObject(entry->done, 0) == WAIT_OBJECT_0) {
      CloseHandle(entry->done);
      delete entry;
      it = retired.erase(it);
    } else {
      ++it;
    }
  }
}

VOID CALLBACK Fire(PVOID context, BOOLEAN /*timedOut*/) {
  auto* entry = static_cast<TimerEntry*>(context);
  bool idle = false;
  if (!entry->running.compare_exchange_strong(idle, true)) return;
  // Deleted from its own callback, whose round has just ended.
  if (entry->deleted) {
    entry->running = false;
    return;
  }
  entry->thread = GetCurrentThreadId();
  entry->callback();
  entry->thread = 0;
  entry->running = false;
}

}  // namespace

TimerHandle CreateQueueTimer(std::function<void()> callback, uint32_t dueMs, uint32_t periodMs) {
  if (!callback) return nullptr;
  FreeFinishedRetired();
  auto* entry = new (std::nothrow) TimerEntry;
  if (!entry) return nullptr;
  entry->callback = std::move(callback);
  if (!CreateTimerQueueTimer(&entry->timer, nullptr, Fire, entry, dueMs, periodMs, WT_EXECUTEDEFAULT)) {
    delete entry;
    return nullptr;
  }
  return entry;
}

void DeleteQueueTimer(TimerHandle timer) {
  if (!timer) return;
  timer->deleted = true;
  if (timer->thread == GetCurrentThreadId()) {
    // From its own callback. Without an event to learn when the callback
    // has returned, the entry is left for good rather than freed too soon.
    timer->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DeleteTimerQueueTimer(nullptr, timer->timer, timer->done);
    if (timer->done) {
      std::lock_guard<std::mutex> lock(retiredMutex);
      retired.push_back(timer);
    }
    return;
  }
  // Waits for a callback that is running.
  DeleteTimerQueueTimer(nullptr, timer->timer, INVALID_HANDLE_VALUE);
  delete timer;
  FreeFinishedRetired();
}

}  // namespace host
