#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "sys/sync.h"
#include "sys/time.h"

namespace {

TEST(Time, VirtualTimeAdvancesOnlyBySleeps) {
  host::ScopedVirtualTime vt;
  const int64_t start = host::Clock();
  host::Sleep(3000);
  host::Sleep(1500);
  EXPECT_EQ(host::Clock() - start, 4500);
}

TEST(Time, RealTimeIsRestoredAfterVirtualTime) {
  { host::ScopedVirtualTime vt; }
  const int64_t start = host::Clock();
  host::Sleep(5);
  EXPECT_GE(host::Clock() - start, 5);
}

// A real sleep asks the kernel for a close wake-up but leaves the calling
// thread's own timer slack as it found it, whatever that was; a watching
// source sleeps through real time even while it is installed.
TEST(Time, RealSleepLeavesTheThreadsTimerSlackAsItWas) {
  const int original = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  ASSERT_GT(original, 0);
  for (const unsigned long slack : {1UL, 1000UL, 123456UL, 5000000UL}) {
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0), 0);
    const int64_t start = host::Clock();
    host::Sleep(2);
    EXPECT_GE(host::Clock() - start, 2);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), static_cast<int>(slack));
  }
  host::ScopedVirtualTime vt;
  const int64_t virtualStart = host::Clock();
  host::RealTimeSource().SleepMs(2);
  EXPECT_EQ(host::Clock(), virtualStart) << "real time passed, virtual time did not";
  ASSERT_EQ(prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(original), 0, 0, 0), 0);
}

// A schedule's sleeps add up to what they ask for: each ends at its point
// on the schedule, never before, and never after less than half its length;
// a loop that fell behind by more than a sleep starts afresh.
TEST(Time, ScheduledSleepsEndAtTheirPointOnTheSchedule) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  auto spinUntil = [](Clock::time_point t) {
    while (Clock::now() < t) {
    }
  };
  host::SleepSchedule schedule;
  const auto start = Clock::now();
  schedule.Sleep(10);
  EXPECT_GE(ms(Clock::now() - start), 10);
  // Late by 4 ms: the next sleep ends at the schedule's 20 ms, shortened.
  spinUntil(start + std::chrono::milliseconds(14));
  auto asked = Clock::now();
  schedule.Sleep(10);
  EXPECT_GE(ms(Clock::now() - start), 20);
  EXPECT_GE(ms(Clock::now() - asked), 5) << "at most half taken off";
  // Late by a whole sleep and more: this one is not shortened.
  spinUntil(Clock::now() + std::chrono::milliseconds(25));
  asked = Clock::now();
  schedule.Sleep(10);
  EXPECT_GE(ms(Clock::now() - asked), 10);

  // On virtual time a scheduled sleep is an ordinary one.
  host::ScopedVirtualTime vt;
  const int64_t virtualStart = host::Clock();
  host::SleepSchedule virtualSchedule;
  for (int i = 0; i < 5; ++i) virtualSchedule.Sleep(3);
  EXPECT_EQ(host::Clock() - virtualStart, 15);
}

// A source of a test's scope may still be sleeping another thread (the
// monitor's) when the test puts the previous source back; the swap waits for
// that sleep, so the object is never used after it goes away.
TEST(Time, PuttingASourceBackWaitsForTheSleepsStillInsideIt) {
  class HeldSleep final : public host::TimeSource {
   public:
    int64_t NowMs() override { return 0; }
    void SleepMs(uint32_t) override {
      entered = true;
      while (!release) std::this_thread::yield();
      left = true;
    }
    std::atomic<bool> entered{false}, release{false}, left{false};
  };
  auto held = std::make_unique<HeldSleep>();
  host::TimeSource* previous = host::SetTimeSource(held.get());
  std::thread sleeper([] { host::Sleep(1); });
  while (!held->entered) std::this_thread::yield();

  auto restore = std::async(std::launch::async, [&] { return host::SetTimeSource(previous); });
  EXPECT_EQ(restore.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "the swap returned while a sleep was still inside the source";
  held->release = true;
  EXPECT_EQ(restore.get(), held.get());
  EXPECT_TRUE(held->left);
  sleeper.join();
  held.reset();
  // Later calls go to the source put back.
  const int64_t start = host::Clock();
  host::Sleep(2);
  EXPECT_GE(host::Clock() - start, 2);
}

TEST(Semaphore, HasNoOwnerAndNeverExceedsItsMaximum) {
  host::Semaphore sem(1, 1);
  EXPECT_EQ(sem.Wait(0), host::WAIT_OBJECT_0);
  EXPECT_EQ(sem.Wait(10), host::WAIT_TIMEOUT);
  std::thread other([&] { EXPECT_TRUE(sem.Release()); });  // released by another thread
  other.join();
  EXPECT_FALSE(sem.Release());  // already at its maximum
  EXPECT_EQ(sem.Wait(0), host::WAIT_OBJECT_0);
  EXPECT_EQ(sem.Wait(0), host::WAIT_TIMEOUT);
}

TEST(BusyFlag, NeverLetsTwoThreadsPassTogether) {
  host::BusyFlag flag;
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        host::BusyGuard guard(flag);
        int now = ++inside;
        int seen = maxInside.load();
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(maxInside.load(), 1);
  EXPECT_FALSE(flag.IsSet());
}

TEST(BusyFlag, TryAcquireFailsWhileSet) {
  host::BusyFlag flag;
  EXPECT_TRUE(flag.TryAcquire());
  EXPECT_FALSE(flag.TryAcquire());
  flag.Release();
  EXPECT_TRUE(flag.TryAcquire());
}

}  // namespace
