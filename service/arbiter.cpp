// The arbitration rules of arbiter.h.
#include "arbiter.h"

#include <algorithm>

namespace poledrvd {

void Arbiter::Add(uint64_t session, int priority) { entries_.push_back({session, priority, ++sequence_}); }

void Arbiter::Remove(uint64_t session) {
  std::erase_if(entries_, [&](const Entry& e) { return e.session == session; });
}

void Arbiter::Touch(uint64_t session) {
  for (Entry& e : entries_) {
    if (e.session == session) e.changed = ++sequence_;
  }
}

uint64_t Arbiter::Visible(Clock::time_point now) {
  rotating_ = false;
  if (entries_.empty()) return 0;
  int top = -1;
  for (const Entry& e : entries_) top = std::max(top, e.priority);
  std::vector<const Entry*> equals;
  for (const Entry& e : entries_) {
    if (e.priority == top) equals.push_back(&e);
  }
  if (top >= kForegroundPriority || equals.size() == 1) {
    return (*std::max_element(equals.begin(), equals.end(),
                              [](const Entry* a, const Entry* b) { return a->changed < b->changed; }))
        ->session;
  }
  rotating_ = true;
  auto current = std::find_if(equals.begin(), equals.end(), [&](const Entry* e) { return e->session == turn_; });
  if (current == equals.end()) {
    // A new round starts with the screen changed last, as a tie would.
    current = std::max_element(equals.begin(), equals.end(),
                               [](const Entry* a, const Entry* b) { return a->changed < b->changed; });
    turn_ = (*current)->session;
    turnStart_ = now;
  }
  if (now - turnStart_ >= rotation_) {
    ++current;
    if (current == equals.end()) current = equals.begin();
    turn_ = (*current)->session;
    // On time, turns keep their rhythm; a loop that woke late starts the
    // next turn now rather than cutting it short.
    turnStart_ += rotation_;
    if (now - turnStart_ >= rotation_) turnStart_ = now;
  }
  return turn_;
}

Clock::time_point Arbiter::NextTurn() const {
  return rotating_ ? turnStart_ + rotation_ : Clock::time_point::max();
}

}  // namespace poledrvd
