#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/test_support.h"
#include "sys/timer_queue.h"

namespace {

using namespace std::chrono_literals;

using testsupport::Eventually;
using testsupport::WaitForTimerTicks;

TEST(TimerQueue, PeriodicTimerFiresRepeatedly) {
  std::atomic<int> calls{0};
  host::TimerHandle t = host::CreateQueueTimer([&] { ++calls; }, 1, 5);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(Eventually([&] { return calls.load() >= 3; }));
  host::DeleteQueueTimer(t);
  const int after = calls.load();
  ASSERT_TRUE(WaitForTimerTicks(5, 5)) << "a timer of the same period ran meanwhile";
  EXPECT_EQ(calls.load(), after);  // nothing runs after the delete returned
}

TEST(TimerQueue, OneShotTimerFiresOnce) {
  std::atomic<int> calls{0};
  host::TimerHandle t = host::CreateQueueTimer([&] { ++calls; }, 1, 0);
  EXPECT_TRUE(Eventually([&] { return calls.load() == 1; }));
  ASSERT_TRUE(WaitForTimerTicks(1, 20)) << "the queue ran other timers meanwhile";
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
  ASSERT_TRUE(WaitForTimerTicks(5, 5)) << "a timer of the same period ran meanwhile";
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
