#include "sys/time.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include <chrono>
#include <thread>

namespace host {

namespace {

// The kernel may end a sleep up to the thread's timer slack late (50 us by
// default): 5 % of the 1 ms polls the device protocols are made of. The
// sleep asks for this instead, and gives the caller's thread its own slack
// back afterwards.
constexpr unsigned long kSleepSlackNs = 1000;
// From this length on the default slack is under 0.25 % of the sleep, not
// worth the four calls that change it and back (a monitor's 200 ms passes).
constexpr uint32_t kSlackMattersBelowMs = 20;

class RealTime : public TimeSource {
 public:
  int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void SleepMs(uint32_t ms) override {
    SleepUntilNs(NowNs() + int64_t{ms} * kNsPerMs, ms);
  }
  void SleepScheduledMs(uint32_t ms, int64_t* due) override {
    const int64_t now = NowNs();
    const int64_t length = int64_t{ms} * kNsPerMs;
    *due = (*due == 0 ? now : *due) + length;
    // Behind by more than the sleep (a stall): the schedule starts afresh
    // rather than running a string of short sleeps to catch up.
    if (*due < now) *due = now + length;
    SleepUntilNs(std::max(*due, now + length / 2), ms);
  }

 private:
  static constexpr int64_t kNsPerMs = 1000000;

  static int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
  }
  // ms: the length asked for, which decides whether the slack is worth
  // tightening.
  static void SleepUntilNs(int64_t wake, uint32_t ms) {
    const timespec at{static_cast<time_t>(wake / 1000000000), static_cast<long>(wake % 1000000000)};
    if (ms >= kSlackMattersBelowMs) {
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
      return;
    }
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    const bool tightened = slack > 0 && static_cast<unsigned long>(slack) > kSleepSlackNs &&
                           prctl(PR_SET_TIMERSLACK, kSleepSlackNs, 0, 0, 0) == 0;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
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

void SleepSchedule::Sleep(uint32_t ms) { Source().SleepScheduledMs(ms, &due_); }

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
