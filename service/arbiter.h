// Which session's screen a display shows: the highest priority wins; among
// equals the one changed last, except below foreground, where equals take
// turns for the rotation period each (idle-time content shares the
// display fairly). No session: the idle screen. Time is handed in, so the
// rules are tested on virtual time; the event loop owns each arbiter.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace poledrvd {

using Clock = std::chrono::steady_clock;

// The named priorities of the protocol, and the range of numbered ones.
constexpr int kBackgroundPriority = 10;
constexpr int kForegroundPriority = 50;
constexpr int kMaxPriority = 100;

class Arbiter {
 public:
  explicit Arbiter(Clock::duration rotation) : rotation_(rotation) {}

  void Add(uint64_t session, int priority);
  void Remove(uint64_t session);
  // The session's screen changed.
  void Touch(uint64_t session);
  bool Empty() const { return entries_.empty(); }
  void SetRotation(Clock::duration rotation) { rotation_ = rotation; }

  // The session shown at `now`, 0 for the idle screen. Advances the
  // rotation when a turn is over.
  uint64_t Visible(Clock::time_point now);
  // When Visible may change with nothing else happening; max() when only a
  // change of the sessions can change it.
  Clock::time_point NextTurn() const;

 private:
  struct Entry {
    uint64_t session;
    int priority;
    uint64_t changed;  // sequence number of its last change
  };
  uint64_t sequence_ = 0;
  Clock::duration rotation_;
  std::vector<Entry> entries_;  // in the order they were opened
  uint64_t turn_ = 0;           // the session whose turn it is in a rotation
  Clock::time_point turnStart_{};
  bool rotating_ = false;
};

}  // namespace poledrvd
