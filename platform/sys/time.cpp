#include "sys/time.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "sys/system_services.h"

namespace host {

namespace {

class RealTime : public TimeSource {
 public:
  int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void SleepMs(uint32_t ms) override { os::SleepMs(ms); }
  void SleepScheduledMs(uint32_t ms, int64_t* due) override {
    using namespace std::chrono;
    const int64_t now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    const int64_t length = int64_t{ms} * 1000000;
    *due = (*due == 0 ? now : *due) + length;
    // Behind by more than the sleep (a stall): the schedule starts afresh
    // rather than running a string of short sleeps to catch up.
    if (*due < now) *due = now + length;
    os::SleepUntil(steady_clock::time_point(nanoseconds(std::max(*due, now + length / 2))), ms);
  }
};

RealTime realTime;
std::atomic<TimeSource*> current{nullptr};

// A source is usually an object of a test's scope, and the monitor or a
// timer thread may be inside its SleepMs when the test puts the previous one
// back and the object goes away. Every call counts itself in the slot of its
// generation; a swap starts a new generation and returns only once the calls
// of the old one have left, so the object it replaced is no longer in use.
std::atomic<uint64_t> generation{0};
std::atomic<int> inUse[2];
std::mutex swapping;

class Use {
 public:
  Use() {
    for (;;) {
      gen_ = generation.load();
      inUse[gen_ & 1].fetch_add(1);
      if (generation.load() == gen_) break;
      inUse[gen_ & 1].fetch_sub(1);  // a swap came between: count in the new slot
    }
    TimeSource* s = current.load();
    source_ = s ? s : &realTime;
  }
  ~Use() { inUse[gen_ & 1].fetch_sub(1); }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  TimeSource& source() { return *source_; }

 private:
  uint64_t gen_;
  TimeSource* source_;
};

}  // namespace

int64_t Clock() {
  Use use;
  return use.source().NowMs();
}
void Sleep(uint32_t ms) {
  Use use;
  use.source().SleepMs(ms);
}
void SleepSchedule::Sleep(uint32_t ms) {
  Use use;
  use.source().SleepScheduledMs(ms, &due_);
}

TimeSource* SetTimeSource(TimeSource* source) {
  std::lock_guard lock(swapping);
  TimeSource* previous = current.exchange(source);
  const uint64_t old = generation.fetch_add(1);
  // Bounded by the longest sleep in progress (a monitor pass, a protocol
  // wait), which always ends by itself.
  while (inUse[old & 1].load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return previous;
}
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
