#include "sys/time.h"

#include <chrono>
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
