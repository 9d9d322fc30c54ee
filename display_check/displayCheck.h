// The check a technician runs on a display that has been set up: it opens
// and claims the device through the control object as an application
// would, and tells in plain words what it found and what to do next: the
// device entry, the port (mapped or not, its device, permission, another
// program that holds it, a network port's server), whether the display
// answered its identification at the configured line speed and, when not,
// at which of the model's other speeds it does, its power from the modem
// lines, whether the code page in force shows the shop's own characters
// (and which of the display's code pages would), then a test pattern.
//
// It works over the control object's public interface and the host
// layer's view of a port, so that poledisplay, POLEPROBE and the display
// service run the same check. The findings print as plain lines or as one
// JSON object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lineDisplayControl.h"
#include "serial/port_status.h"

namespace displaycheck {

// The shop's own characters a check shows unless told others: the euro
// sign and the letters of the tills' languages that the first code pages
// of the displays lack.
inline constexpr char16_t kDefaultTestText[] = u"\u20AC \u00E4\u00F6\u00FC \u00F1 \u00E9";

struct Options {
  std::u16string deviceName;
  std::u16string testText = kDefaultTestText;
  bool showPattern = true;
  // Whether the test line goes on the display's first row; without it the
  // characters are judged from the code page alone.
  bool showTestLine = true;
  // The claim's timeout, as an application gives it.
  int32_t claimTimeoutMs = 1000;
};

// How a check ended; the numbers are poledisplay check's exit codes.
enum class Verdict : int {
  Works = 0,        // the display answered at its configured speed and is powered
  DoesNotWork = 1,  // claimed, but it did not answer there, or it is not powered
  NotReached = 3,   // no device entry, or its port could not be opened
};

enum class Level { Ok, Note, Problem };

// One line of the findings: what it is about ("entry", "port", "claim",
// "identification", "speed", "power", "characters", "pattern"), how it
// stands, and the words, with what to do.
struct Finding {
  std::string topic;
  Level level = Level::Ok;
  std::string text;
};

struct Findings {
  std::string device;
  // The device entry.
  bool entryFound = false;
  std::string model;
  std::string portName;
  int configuredSpeed = 0;
  // The port before the claim.
  host::ComPortStatus port;
  std::string holderKind;  // what the holder is, when a known program ("a braille-display daemon (brltty)")
  // The claim.
  bool opened = false;
  bool claimed = false;
  int32_t claimResult = 0;
  int32_t claimExtended = 0;
  std::string claimReason;
  // The identification.
  bool answered = false;
  int32_t firmwareVersion = 0;
  std::string description;
  std::vector<int> speedsTried;  // other speeds, in the order tried
  int answeringSpeed = 0;        // the one that answered; 0 none
  // Power, from the status monitor's first passes.
  int32_t powerState = 0;
  // The characters.
  bool charactersChecked = false;
  int32_t characterSet = 0;
  std::vector<int32_t> codePages;  // the display's, as CharacterSetList gives them
  std::u16string testText;
  std::u16string unshowable;               // the test line's characters the code page in force lacks
  std::vector<int32_t> pagesThatShowThem;  // of codePages, those that show the whole test line
  // The test pattern.
  bool patternShown = false;
  int32_t rows = 0;
  int32_t columns = 0;

  std::vector<Finding> lines;
  Verdict verdict = Verdict::NotReached;

  int ExitCode() const { return static_cast<int>(verdict); }
  // The verdict in words ("the display works: ...").
  std::string Result() const;
  // One line per finding ("ok      port: ..."), then the result.
  std::string Text() const;
  // The same as one JSON object.
  std::string Json() const;
};

// Runs the check on the named device with `control`, which is closed first
// if it is open and closed again at the end. The calls are made on the
// caller's thread, as the control's other calls; the check takes a few
// seconds (a display that does not answer: each other speed adds about
// 0.3 s).
Findings CheckDisplay(linedisplay::ILineDisplayControl& control, const Options& options);

// The same check on a control that the caller has open, claimed and
// enabled and keeps so (the display service): the claim is not made again
// and the control is left as it is, but for the glass, which the test line
// and pattern overwrite when shown. `holder` is the process that holds the
// port for the caller (its own), named as such rather than as another
// program. Runs on the thread that makes the control's other calls; it
// takes as long as CheckDisplay after its claim.
Findings CheckHeldDisplay(linedisplay::ILineDisplayControl& control, const Options& options, int64_t holder);

// The characters of text (no blanks) that code page cp cannot show as they
// are: those it would replace by another or by its default character. 997
// (Unicode) shows all; 9320, the displays' katakana table, is 932's single
// bytes.
std::u16string UnshowableCharacters(int32_t cp, std::u16string_view text);

}  // namespace displaycheck
