// Checked lock order. An object that holds several locks writes them in one
// table, each with a rank; a thread that holds a lock takes only locks of a
// higher rank, so no two threads can each hold what the other waits for.
// The ranked locks below are the sync.h primitives with their rank beside
// them. Where POLEDRV_LOCK_ORDER_CHECK is defined (the test and sanitizer
// builds) every acquisition is checked against the ranked locks the thread
// already holds, and a wrong order is reported with both names: the process
// aborts, unless a test has put its own handler in. Elsewhere the checks
// compile to nothing.
//
// The check knows the locks a thread took itself. A release of a lock this
// thread does not hold (a flag cleared as a reset, or by another thread) is
// passed over.
#pragma once

#include <mutex>

#include "sys/sync.h"

namespace host {

// A lock's place in its owner's table.
struct LockRank {
  // Taken only while every ranked lock the thread holds has a lower level.
  int level;
  const char* name;
};

namespace lock_order {

#if defined(POLEDRV_LOCK_ORDER_CHECK)
inline constexpr bool kChecked = true;
// Before a blocking acquisition: reports a wrong order, then counts the lock
// as held by this thread.
void Acquiring(const void* lock, const LockRank& rank);
// After a try that took the lock: a try never waits, so it is not checked,
// only counted as held.
void Acquired(const void* lock, const LockRank& rank);
void Released(const void* lock);
// Called with the report instead of aborting; null puts the abort back.
// Returns the handler it replaces. For tests.
using ViolationHandler = void (*)(const char* report);
ViolationHandler SetViolationHandler(ViolationHandler handler);
#else
inline constexpr bool kChecked = false;
inline void Acquiring(const void*, const LockRank&) {}
inline void Acquired(const void*, const LockRank&) {}
inline void Released(const void*) {}
// Nothing is checked, so nothing is reported: the tests of the check skip
// in such a build, and still compile.
using ViolationHandler = void (*)(const char* report);
inline ViolationHandler SetViolationHandler(ViolationHandler) { return nullptr; }
#endif

}  // namespace lock_order

namespace detail {
// How each primitive is taken and given back.
inline void Take(BusyFlag& flag) { flag.Acquire(); }
inline void Give(BusyFlag& flag) { flag.Release(); }
inline void Take(Semaphore& semaphore) { semaphore.Wait(); }
inline void Give(Semaphore& semaphore) { semaphore.Release(); }
inline void Take(std::mutex& mutex) { mutex.lock(); }
inline void Give(std::mutex& mutex) { mutex.unlock(); }
}  // namespace detail

// One of the sync.h primitives (a BusyFlag, a Semaphore of count one, a
// std::mutex) with its rank. Acquire waits as the primitive does: a flag in
// 1 ms sleeps, the others without limit.
template <typename Lock>
class Ranked {
 public:
  explicit Ranked(LockRank rank) : rank_(rank) {}
  Ranked(const Ranked&) = delete;
  Ranked& operator=(const Ranked&) = delete;

  void Acquire() {
    lock_order::Acquiring(this, rank_);
    detail::Take(lock_);
  }
  void Release() {
    lock_order::Released(this);
    detail::Give(lock_);
  }
  // The same for std::lock_guard.
  void lock() { Acquire(); }
  void unlock() { Release(); }
  const LockRank& Rank() const { return rank_; }

 protected:
  Lock lock_;
  LockRank rank_;
};

using RankedSemaphore = Ranked<Semaphore>;
using RankedMutex = Ranked<std::mutex>;

// A ranked BusyFlag, which may also be tried and looked at.
class RankedFlag : public Ranked<BusyFlag> {
 public:
  using Ranked::Ranked;
  bool TryAcquire() {
    if (!lock_.TryAcquire()) return false;
    lock_order::Acquired(this, rank_);
    return true;
  }
  bool IsSet() const { return lock_.IsSet(); }
};

// Holds a ranked lock for a scope; `RankedGuard guard(portBusy);`.
template <typename Lock>
class RankedGuard : public std::lock_guard<Lock> {
 public:
  explicit RankedGuard(Lock& lock) : std::lock_guard<Lock>(lock) {}
};

}  // namespace host
