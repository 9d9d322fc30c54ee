// Sleep and the millisecond clock go through one replaceable time source, so
// that tests of long device protocols can run on virtual time.
#pragma once

#include <atomic>
#include <cstdint>

namespace host {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual int64_t NowMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
  // A sleep of a SleepSchedule: ms on from *due, the point in nanoseconds
  // (this source's own count, 0 before the first) the schedule's last sleep
  // was due, which it advances. Sources without a finer clock sleep ms.
  virtual void SleepScheduledMs(uint32_t ms, int64_t* /*due*/) { SleepMs(ms); }
};

// Milliseconds since an arbitrary start; monotonic.
int64_t Clock();
void Sleep(uint32_t ms);

// The sleeps of one polling loop kept to one schedule: each ends ms after
// the point the previous one was due rather than after it actually ended, so
// that a loop of N sleeps takes the time they add up to instead of that plus
// N oversleeps. A sleep that starts late is shortened by at most half, so
// that the gaps a loop makes stay near what it asks for. One thread.
class SleepSchedule {
 public:
  void Sleep(uint32_t ms);

 private:
  int64_t due_ = 0;
};

// Installs a time source for the whole process (null restores real time) and
// returns the previous one. Not owned.
TimeSource* SetTimeSource(TimeSource* source);
// Real time, whatever source is installed: for a source that only watches
// the sleeps and lets real time do them.
TimeSource& RealTimeSource();

// Virtual time: Sleep advances the clock and returns at once.
class VirtualTime : public TimeSource {
 public:
  int64_t NowMs() override;
  void SleepMs(uint32_t ms) override;
  void Advance(int64_t ms);
 private:
  std::atomic<int64_t> now_{0};
};

// RAII installation of a VirtualTime for a test.
class ScopedVirtualTime {
 public:
  ScopedVirtualTime();
  ~ScopedVirtualTime();
  VirtualTime& time() { return time_; }
 private:
  VirtualTime time_;
  TimeSource* previous_;
};

}  // namespace host
