// Synchronisation primitives the service object relies on: semaphores with a
// count of one and no owner (any thread may release), byte flags that a
// writer waits on in 1 ms sleeps and then sets in one atomic test-and-set,
// and what tells a thread of this process from one a forked child inherited.
// Their waits are in real time, never through the replaceable time source.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace host {

constexpr uint32_t INFINITE = 0xFFFFFFFF;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;

class Semaphore {
 public:
  explicit Semaphore(int initial = 1, int maximum = 1);
  // WAIT_OBJECT_0 when taken, WAIT_TIMEOUT when the time ran out.
  uint32_t Wait(uint32_t timeoutMs = INFINITE);
  // False when the count is already at its maximum.
  bool Release();
 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_;
  int maximum_;
};

// A busy flag. Acquire waits (Sleep(pollMs) between tries) until the flag is
// clear and sets it; the test and the set are one atomic exchange, so two
// threads never pass together.
class BusyFlag {
 public:
  void Acquire(uint32_t pollMs = 1);
  bool TryAcquire();
  void Release();
  bool IsSet() const;
  // Waits (pollMs sleeps) until clear without taking it.
  void WaitClear(uint32_t pollMs = 1) const;
 private:
  std::atomic<uint8_t> value_{0};
};

// Holds a BusyFlag for a scope.
class BusyGuard {
 public:
  explicit BusyGuard(BusyFlag& flag, uint32_t pollMs = 1) : flag_(flag) { flag_.Acquire(pollMs); }
  ~BusyGuard() { flag_.Release(); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
 private:
  BusyFlag& flag_;
};

// The number of this process. fork() gives the child a copy of every thread
// object of its parent but only the thread that forked: what starts a
// thread records this number, so that a forked child can tell that the
// thread is not there to be waited for.
uint32_t ThisProcess();

// Lets go of a thread object whose thread belongs to another process (a copy
// a forked child inherited): joining or detaching it would act on whatever
// thread of this process now has its handle. Afterwards it is not joinable.
void ForgetThread(std::thread& thread);

}  // namespace host
