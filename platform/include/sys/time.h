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
};

// Milliseconds since an arbitrary start; monotonic.
int64_t Clock();
void Sleep(uint32_t ms);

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
