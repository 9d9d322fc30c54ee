// What the exchanges with a claimed display need of its line: writing a
// command, taking what arrived and counting it. The port object is the one
// the product uses; the answer readers take this view of it, so that they
// can also run against a scripted line (tests, fuzzing) on virtual time.
#pragma once

#include <cstdint>

namespace poledrv {

class DisplayLink {
 public:
  // Writes the bytes in order as one unit; returns how many were taken.
  virtual int Write(const uint8_t* bytes, int count) = 0;
  // Takes up to limit bytes of those already received; 0 when none wait.
  virtual int Read(uint8_t* buffer, int limit) = 0;
  virtual int BytesWaiting() = 0;
  // Polls the input queue up to `polls` times, 1 ms apart; 0 on time-out.
  virtual int WaitForBytes(int polls) = 0;

 protected:
  ~DisplayLink() = default;
};

}  // namespace poledrv
