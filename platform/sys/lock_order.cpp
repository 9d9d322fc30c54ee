// The lock-order check: each thread keeps the ranked locks it holds, in the
// order it took them.
#include "sys/lock_order.h"

#if defined(POLEDRV_LOCK_ORDER_CHECK)

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace host::lock_order {

namespace {

// More locks than any owner's table has; a thread that holds more has lost
// count of its releases, which is reported like a wrong order.
constexpr int kMaxHeld = 16;

struct Held {
  const void* lock;
  const LockRank* rank;
};

struct HeldLocks {
  Held entries[kMaxHeld];
  int count = 0;
};

thread_local HeldLocks held;
std::atomic<ViolationHandler> handler{nullptr};

void Report(const std::string& report) {
  if (ViolationHandler h = handler.load()) {
    h(report.c_str());
    return;
  }
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Describe(const LockRank& rank) { return std::string(rank.name) + " (" + std::to_string(rank.level) + ")"; }

void Record(const void* lock, const LockRank& rank) {
  if (held.count == kMaxHeld) {
    Report("lock order: " + Describe(rank) + " taken while this thread holds " + std::to_string(kMaxHeld) +
           " locks already");
    return;
  }
  held.entries[held.count++] = Held{lock, &rank};
}

}  // namespace

void Acquiring(const void* lock, const LockRank& rank) {
  for (int i = 0; i < held.count; ++i) {
    const Held& h = held.entries[i];
    if (h.lock == lock) {
      Report("lock order: " + Describe(rank) + " taken again by the thread that holds it");
      break;
    }
    if (h.rank->level >= rank.level) {
      Report("lock order: " + Describe(rank) + " taken while holding " + Describe(*h.rank) +
             ", which comes after it");
      break;
    }
  }
  Record(lock, rank);
}

void Acquired(const void* lock, const LockRank& rank) { Record(lock, rank); }

void Released(const void* lock) {
  for (int i = held.count - 1; i >= 0; --i) {
    if (held.entries[i].lock != lock) continue;
    for (int j = i + 1; j < held.count; ++j) held.entries[j - 1] = held.entries[j];
    --held.count;
    return;
  }
}

ViolationHandler SetViolationHandler(ViolationHandler h) { return handler.exchange(h); }

}  // namespace host::lock_order

#endif
