// The service's own findings on a display, from the facts the loop keeps.
#include "findings.h"

#include <algorithm>

#include "lineDisplayControl.h"

namespace poledrvd {

namespace {

// Unicode mode in the list of character sets.
constexpr int kUnicodeCharacterSet = 997;

// The last check's lines as they were, its result last; a problem there
// is a fault of the display as it is set up.
void AddCheck(const DisplayFacts& f, std::vector<Finding>& out) {
  if (!f.check) return;
  for (const displaycheck::Finding& line : f.check->lines) {
    const char* level = line.level == displaycheck::Level::Ok     ? "ok"
                        : line.level == displaycheck::Level::Note ? "note"
                                                                  : "fault";
    out.push_back({level, line.topic + ": " + line.text, "check"});
  }
  out.push_back({f.check->verdict == displaycheck::Verdict::Works ? "ok" : "fault", "result: " + f.check->Result(),
                 "check"});
}

}  // namespace

std::vector<Finding> DisplayFindings(const DisplayFacts& f) {
  std::vector<Finding> out;
  const auto add = [&](const char* level, std::string text) { out.push_back({level, std::move(text), "service"}); };
  if (!f.claimed) {
    add("fault", "not claimed: " + (f.reason.empty() ? std::string("the claim has not finished yet") : f.reason));
    AddCheck(f, out);
    return out;
  }
  switch (f.power) {
    case linedisplay::OPOS_PS_ONLINE:
      add("ok", "claimed and on line, " + std::to_string(f.rows) + " rows of " + std::to_string(f.columns));
      break;
    case linedisplay::OPOS_PS_OFF:
      add("warning", "switched off or its cable is out: it shows the screen again once it is back");
      break;
    case linedisplay::OPOS_PS_OFFLINE:
    case linedisplay::OPOS_PS_OFF_OFFLINE:
      add("warning", "does not answer (off, unplugged or offline): it shows the screen again once it is back");
      break;
    default:
      add("note", "power state not known yet");
      break;
  }
  std::string sets;
  for (const int cs : f.characterSets) sets += (sets.empty() ? "" : ", ") + std::to_string(cs);
  add("note", "character set " + std::to_string(f.characterSet) + " in use" +
                  (sets.empty() ? "" : "; the display offers " + sets) +
                  (std::count(f.characterSets.begin(), f.characterSets.end(), kUnicodeCharacterSet)
                       ? std::string(" (Unicode mode offered)")
                       : std::string()));
  if (f.framesSkipped > 0) {
    add("note", std::to_string(f.framesSkipped) +
                    " screens were replaced by newer ones before the line could carry them: clients write "
                    "faster than the line's speed (the display shows the latest)");
  }
  if (!f.hasIdleScreen) add("note", "no idle_rows: the display is blank while no program shows anything");
  AddCheck(f, out);
  return out;
}

}  // namespace poledrvd
