/*
 * Checks the host layer's clock, semaphore and busy flag, using real threads where ownership or
 * exclusion between threads matters.
 */
#include <gtest/gtest.h>

#include <atomic>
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
  // Exact equality holds because only the sleeps count: 3000 + 1500 = 4500.
  EXPECT_EQ(host::Clock() - start, 4500);
}

TEST(Time, RealTimeIsRestoredAfterVirtualTime) {
  { host::ScopedVirtualTime vt; }
  const int64_t start = host::Clock();
  host::Sleep(5);
  // Only a lower bound, since a real sleep may overrun.
  EXPECT_GE(host::Clock() - start, 5);
}

TEST(Semaphore, HasNoOwnerAndNeverExceedsItsMaximum) {
  host::Semaphore sem(1, 1);
  EXPECT_EQ(sem.Wait(0), host::WAIT_OBJECT_0);
  // The same thread is refused too: a semaphore has no owner that could enter again.
  EXPECT_EQ(sem.Wait(10), host::WAIT_TIMEOUT);
  std::thread other([&] { EXPECT_TRUE(sem.Release()); });  // released by another thread
  other.join();
  EXPECT_FALSE(sem.Release());  // already at its maximum
  // The refused release added nothing, so one wait succeeds and the next times out.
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
        // A failed exchange reloads seen, so the loop ends once the maximum is at least now.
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
