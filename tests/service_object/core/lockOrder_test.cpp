// The lock table of CPOSLDisplay (core/poslDisplay.h) as the debug builds
// check it: the object's own locks, taken down the table, pass; taken the
// other way round, the check reports both names, and without a handler the
// process ends there, so a new path that takes two the wrong way fails
// whichever test runs it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "com/base.h"
#include "core/poslDisplay.h"
#include "sys/lock_order.h"

using namespace host;

namespace {

// One of the object's locks, taken and given back as its paths do.
struct Lock {
  const char* name;
  std::function<void(CPOSLDisplay&)> take;
  std::function<void(CPOSLDisplay&)> give;
  bool mutex = false;
};

template <typename L, L CPOSLDisplay::*member>
Lock Member(const char* name) {
  return {name, [](CPOSLDisplay& o) { (o.*member).Acquire(); }, [](CPOSLDisplay& o) { (o.*member).Release(); },
          std::is_same_v<L, RankedMutex>};
}

template <std::unique_ptr<RankedSemaphore> CPOSLDisplay::*semaphore>
Lock Semaphore(const char* name) {
  return {name, [](CPOSLDisplay& o) { (o.*semaphore)->Acquire(); },
          [](CPOSLDisplay& o) { (o.*semaphore)->Release(); }};
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer sees two real mutexes taken both ways round itself and
// fails the program for it; there the check is shown on the other pairs.
constexpr bool kSanitizerSeesMutexOrder = true;
#else
constexpr bool kSanitizerSeesMutexOrder = false;
#endif

// The table's rows, top to bottom.
std::vector<Lock> TableOrder() {
  return {Member<RankedMutex, &CPOSLDisplay::timerLock>("timerLock"),
          Member<RankedFlag, &CPOSLDisplay::portReserved>("portReserved"),
          Member<RankedFlag, &CPOSLDisplay::animating>("animating"),
          Semaphore<&CPOSLDisplay::composeLock>("composeLock"),
          Member<RankedFlag, &CPOSLDisplay::composing>("composing"),
          Semaphore<&CPOSLDisplay::flushLock>("flushLock"),
          Member<RankedFlag, &CPOSLDisplay::portBusy>("portBusy"),
          Member<RankedFlag, &CPOSLDisplay::imageBusy>("imageBusy"),
          Member<RankedFlag, &CPOSLDisplay::stripBusy>("stripBusy"),
          Member<RankedMutex, &CPOSLDisplay::failureLock>("failureLock")};
}

std::vector<std::string> reports;
void Record(const char* report) { reports.emplace_back(report); }

class LockOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lock_order::kChecked) GTEST_SKIP() << "built without POLEDRV_LOCK_ORDER_CHECK";
    ASSERT_EQ(CPOSLDisplay::CreateInstance(nullptr, IID_IPOSLDisplay, display_.PutVoid()), S_OK);
    // The semaphores exist from OpenService on.
    Object().ResetForOpening();
    reports.clear();
    lock_order::SetViolationHandler(Record);
  }
  void TearDown() override {
    if (lock_order::kChecked) lock_order::SetViolationHandler(nullptr);
  }
  CPOSLDisplay& Object() { return *static_cast<CPOSLDisplay*>(display_.Get()); }

  ComPtr<IPOSLDisplay> display_;
};

TEST_F(LockOrderTest, DownTheTablePassesAndTheOtherWayRoundIsReported) {
  const std::vector<Lock> locks = TableOrder();
  CPOSLDisplay& o = Object();
  for (size_t upper = 0; upper < locks.size(); ++upper) {
    for (size_t lower = upper + 1; lower < locks.size(); ++lower) {
      const Lock& first = locks[upper];
      const Lock& second = locks[lower];
      SCOPED_TRACE(std::string(first.name) + " and " + second.name);
      first.take(o);
      second.take(o);
      second.give(o);
      first.give(o);
      EXPECT_TRUE(reports.empty()) << reports.front();
      reports.clear();

      if (kSanitizerSeesMutexOrder && first.mutex && second.mutex) continue;
      second.take(o);
      first.take(o);
      first.give(o);
      second.give(o);
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_NE(reports[0].find(std::string(first.name) + " ("), std::string::npos) << reports[0];
      EXPECT_NE(reports[0].find("while holding " + std::string(second.name) + " ("), std::string::npos)
          << reports[0];
      reports.clear();
    }
  }
}

TEST_F(LockOrderTest, ATryIsNotCheckedButCountsAsHeld) {
  CPOSLDisplay& o = Object();
  o.imageBusy.Acquire();
  // The status monitor's way with portReserved: a try never waits.
  ASSERT_TRUE(o.portReserved.TryAcquire());
  EXPECT_TRUE(reports.empty());
  o.imageBusy.Release();
  o.stripBusy.Acquire();  // below imageBusy, which is given back
  o.stripBusy.Release();
  EXPECT_TRUE(reports.empty());
  o.timerLock.Acquire();  // above portReserved, which is still held
  o.timerLock.Release();
  o.portReserved.Release();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("timerLock (1) taken while holding portReserved (2)"), std::string::npos)
      << reports[0];
}

TEST_F(LockOrderTest, AResetOfAFlagNobodyHoldsIsPassedOver) {
  CPOSLDisplay& o = Object();
  // OpenService and the claim clear portBusy without having taken it.
  o.portBusy.Release();
  o.imageBusy.Acquire();
  o.imageBusy.Release();
  o.portBusy.Acquire();
  o.portBusy.Release();
  EXPECT_TRUE(reports.empty());
}

using LockOrderDeathTest = LockOrderTest;

TEST_F(LockOrderDeathTest, WithoutAHandlerAWrongOrderEndsTheProcessWithBothNames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  lock_order::SetViolationHandler(nullptr);
  CPOSLDisplay& o = Object();
  EXPECT_DEATH(
      {
        RankedGuard image(o.imageBusy);
        RankedGuard port(o.portBusy);
      },
      "portBusy \\(7\\) taken while holding imageBusy \\(8\\)");
}

}  // namespace
