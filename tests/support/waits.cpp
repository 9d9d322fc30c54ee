// The bounded waits every test uses, for a condition or for the timer
// queue: portable, so that the host layer's shared cases run on both
// systems' backends with them.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/test_support.h"
#include "sys/timer_queue.h"

namespace testsupport {

bool Eventually(const std::function<bool()>& done, int timeoutMs, int everyMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
  }
  return true;
}

bool WaitForTimerTicks(uint32_t periodMs, int ticks, int timeoutMs) {
  auto count = std::make_shared<std::atomic<int>>(0);
  host::TimerHandle timer = host::CreateQueueTimer([count] { ++*count; }, periodMs, periodMs);
  if (!timer) return false;
  const bool ticked = Eventually([&] { return count->load() >= ticks; }, timeoutMs);
  host::DeleteQueueTimer(timer);
  return ticked;
}

}  // namespace testsupport
