#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sys/timer_queue.h"

namespace {

using namespace std::chrono_literals;

// Waits up to a generous bound for a condition; the timers run in real time.
template <typename F>
bool Eventually(F condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(TimerQueue, PeriodicTimerFiresRepeatedly) {
  std::atomic<int> calls{0};
  host::TimerHandle t = host::CreateQueueTimer([&] { ++calls; }, 1, 5);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(Eventually([&] { return calls.load() >= 3; }));
  host::DeleteQueueTimer(t);
  const int after = calls.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), after);  // nothing runs after the delete returned
}

TEST(TimerQueue, OneShotTimerFiresOnce) {
  std::atomic<int> calls{0};
  host::TimerHandle t = host::CreateQueueTimer([&] { ++calls; }, 1, 0);
  EXPECT_TRUE(Eventually([&] { return calls.load() == 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls.load(), 1);
  host::DeleteQueueTimer(t);
}

TEST(TimerQueue, DeleteWaitsForARunningCallback) {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  host::TimerHandle t = host::CreateQueueTimer(
      [&] {
        started = true;
        std::this_thread::sleep_for(50ms);
        finished = true;
      },
      1, 1000);
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  host::DeleteQueueTimer(t);
  EXPECT_TRUE(finished.load());
}

TEST(TimerQueue, CallbackMayDeleteItsOwnTimer) {
  std::atomic<int> calls{0};
  std::atomic<host::TimerHandle> self{nullptr};
  host::TimerHandle t = host::CreateQueueTimer(
      [&] {
        ++calls;
        while (!self.load()) std::this_thread::yield();
        host::DeleteQueueTimer(self.exchange(nullptr));
      },
      1, 5);
  self = t;
  EXPECT_TRUE(Eventually([&] { return calls.load() == 1 && self.load() == nullptr; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
