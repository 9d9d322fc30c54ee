// Virtual time for the fuzz targets: a sleep moves the clock and returns at
// once, without giving up the processor (the host's virtual time yields,
// which on a busy machine turns each of a protocol's thousands of polls into
// a time slice of waiting).
#pragma once

#include <cstdint>

#include "sys/time.h"

namespace fuzz {

class InstantTime final : public host::TimeSource {
 public:
  int64_t NowMs() override { return now_; }
  void SleepMs(uint32_t ms) override { now_ += ms; }

 private:
  int64_t now_ = 0;
};

// Installs the instant clock for the whole run; the targets are
// single-threaded.
inline void UseInstantTime() {
  static InstantTime time;
  host::SetTimeSource(&time);
}

}  // namespace fuzz
