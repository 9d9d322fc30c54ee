// Pieces the display engine's sources share: the command bytes it sends and
// a scope guard for the engine's semaphores.
#pragma once

#include <cstdint>

#include "sys/sync.h"

namespace poledrv {

constexpr uint8_t kCursorHome = 0x0B;
constexpr uint8_t kClearDisplay = 0x0C;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kUnitSeparator = 0x1F;  // first byte of cursor, blink and reverse commands
constexpr uint8_t kCursorPosition = 0x24;
constexpr uint8_t kBlink = 0x45;
constexpr uint8_t kReverse = 0x72;

// Holds one of the engine's count-1 semaphores for a scope; waits without
// limit. A lock that was never created (no OpenService yet) is not held,
// and Held() says so.
class SemaphoreGuard {
 public:
  explicit SemaphoreGuard(host::Semaphore* lock) : lock_(lock) {
    if (lock_) lock_->Wait();
  }
  ~SemaphoreGuard() {
    if (lock_) lock_->Release();
  }
  SemaphoreGuard(const SemaphoreGuard&) = delete;
  SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;
  bool Held() const { return lock_ != nullptr; }

 private:
  host::Semaphore* lock_;
};

}  // namespace poledrv
