#include "sys/timer_queue.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace host {

// Each timer runs on a thread of its own: the animation has at most six timers
// per object, and a private thread makes "wait until the running callback has
// finished" a plain join.
struct TimerEntry {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    std::thread::id worker;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::thread thread;
};

TimerHandle CreateQueueTimer(std::function<void()> callback, uint32_t dueMs, uint32_t periodMs) {
  if (!callback) return nullptr;
  auto* entry = new TimerEntry;
  auto state = entry->state;
  try {
    entry->thread = std::thread([state, callback = std::move(callback), dueMs, periodMs] {
      using clock = std::chrono::steady_clock;
      auto next = clock::now() + std::chrono::milliseconds(dueMs);
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(state->mutex);
          if (state->cv.wait_until(lock, next, [&] { return state->cancelled; })) return;
        }
        callback();
        if (periodMs == 0) return;
        next += std::chrono::milliseconds(periodMs);
        auto now = clock::now();
        if (next < now) next = now;  // a slow callback delays, it does not pile up
      }
    });
  } catch (...) {
    delete entry;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->worker = entry->thread.get_id();
  }
  return entry;
}

void DeleteQueueTimer(TimerHandle timer) {
  if (!timer) return;
  {
    std::lock_guard<std::mutex> lock(timer->state->mutex);
    timer->state->cancelled = true;
  }
  timer->state->cv.notify_all();
  if (timer->thread.get_id() == std::this_thread::get_id()) {
    timer->thread.detach();  // deleted from its own callback: it ends after returning
  } else if (timer->thread.joinable()) {
    timer->thread.join();
  }
  delete timer;
}

}  // namespace host
