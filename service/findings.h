// What the technician's page lists under "Technician check" for each
// display. Today these are the findings the service can make from what it
// knows itself (the claim, power, the line keeping up, the character sets).
// A fuller check that talks to the display itself plugs in at
// DisplayFindings: its findings join the list with their own `source`, and
// the page shows them the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "displayCheck.h"

namespace poledrvd {

struct DisplayFacts {
  std::string name;
  bool claimed = false;
  std::string reason;  // why it is not claimed
  int rows = 0, columns = 0;
  int32_t power = 0;
  int characterSet = 0;
  std::vector<int> characterSets;
  uint64_t framesSkipped = 0;
  bool hasIdleScreen = false;
  const displaycheck::Findings* check = nullptr;  // the last check's; null: none yet
};

struct Finding {
  std::string level;   // "ok", "note", "warning", "fault"
  std::string text;    // in words a technician can act on
  std::string source;  // who found it: "service", or "check"
};

std::vector<Finding> DisplayFindings(const DisplayFacts& facts);

}  // namespace poledrvd
