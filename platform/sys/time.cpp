#include "sys/time.h"

#include <sys/prctl.h>

#include <chrono>
#include <thread>

namespace host {

namespace {

// The kernel may end a sleep up to the thread's timer slack late (50 us by
// default): 5 % of the 1 ms polls the device protocols are made of. The
// sleep asks for this instead, and gives the caller's thread its own slack
// back afterwards.
constexpr unsigned long kSleepSlackNs = 1000;

class RealTime : public TimeSource {
 public:
  int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void SleepMs(uint32_t ms) override {
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    const bool tightened = slack > 0 && static_cast<unsigned long>(slack) > kSleepSlackNs &&
                           prctl(PR_SET_TIMERSLACK, kSleepSlackNs, 0, 0, 0) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (tightened) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
  }
};

RealTime realTime;
std::atomic<TimeSource*> current{nullptr};

TimeSource& Source() {
  TimeSource* s = current.load(std::memory_order_acquire);
  return s ? *s : realTime;
}

}  // namespace

int64_t Clock() { return Source().NowMs(); }
void Sleep(uint32_t ms) { Source().SleepMs(ms); }

TimeSource* SetTimeSource(TimeSource* source) { return current.exchange(source); }
TimeSource& RealTimeSource() { return realTime; }

int64_t VirtualTime::NowMs() { return now_.load(); }
void VirtualTime::SleepMs(uint32_t ms) {
  now_.fetch_add(ms);
  // Let other threads (a simulated peer) run as a real sleep would.
  std::this_thread::yield();
}
void VirtualTime::Advance(int64_t ms) { now_.fetch_add(ms); }

ScopedVirtualTime::ScopedVirtualTime() : previous_(SetTimeSource(&time_)) {}
ScopedVirtualTime::~ScopedVirtualTime() { SetTimeSource(previous_); }

}  // namespace host
