// A scope guard for the display engine's semaphores, which its sources share.
// The command bytes the engine sends are in device/commandSet.h.
#pragma once

#include "sys/lock_order.h"

namespace poledrv {

// Holds one of the engine's count-1 semaphores for a scope; waits without
// limit. A lock that was never created (no OpenService yet) is not held,
// and Held() says so.
class SemaphoreGuard {
 public:
  explicit SemaphoreGuard(host::RankedSemaphore* lock) : lock_(lock) {
    if (lock_) lock_->Acquire();
  }
  ~SemaphoreGuard() {
    if (lock_) lock_->Release();
  }
  SemaphoreGuard(const SemaphoreGuard&) = delete;
  SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;
  bool Held() const { return lock_ != nullptr; }

 private:
  host::RankedSemaphore* lock_;
};

}  // namespace poledrv
