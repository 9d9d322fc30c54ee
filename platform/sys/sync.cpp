#include "sys/sync.h"

#include <chrono>
#include <new>

#include "sys/system_services.h"
#include "sys/time.h"

namespace host {

Semaphore::Semaphore(int initial, int maximum) : count_(initial), maximum_(maximum) {}

uint32_t Semaphore::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeoutMs == INFINITE) {
    cv_.wait(lock, [this] { return count_ > 0; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return count_ > 0; })) {
    return WAIT_TIMEOUT;
  }
  --count_;
  return WAIT_OBJECT_0;
}

bool Semaphore::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ >= maximum_) return false;
    ++count_;
  }
  cv_.notify_one();
  return true;
}

// A wait for a flag is a wait for another thread, never a protocol sleep:
// it sleeps in real time whatever time source is installed, so that under
// virtual time a thread waiting for a lock does not move the clock that the
// holder's device waits count on.
void BusyFlag::Acquire(uint32_t pollMs) {
  while (value_.exchange(1, std::memory_order_acquire) != 0) RealTimeSource().SleepMs(pollMs);
}

bool BusyFlag::TryAcquire() { return value_.exchange(1, std::memory_order_acquire) == 0; }

void BusyFlag::Release() { value_.store(0, std::memory_order_release); }

bool BusyFlag::IsSet() const { return value_.load(std::memory_order_acquire) != 0; }

void BusyFlag::WaitClear(uint32_t pollMs) const {
  while (IsSet()) RealTimeSource().SleepMs(pollMs);
}

uint32_t ThisProcess() { return os::ProcessId(); }

void ForgetThread(std::thread& thread) {
  // The object's storage is reused without its destructor, which would end
  // the program for a joinable thread: a std::thread owns nothing but the
  // handle, which names nothing here.
  ::new (static_cast<void*>(&thread)) std::thread();
}

}  // namespace host
