// The check's steps, in the order a technician would go: the device entry,
// the port, the claim, the identification at the configured speed and at
// the others, the power, the characters, the test pattern. Each step adds
// its findings; a step that cannot be taken says why.
#include "displayCheck.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "displayModels.h"
#include "registry/registry.h"
#include "sys/codepage.h"
#include "sys/text.h"
#include "sys/time.h"

namespace displaycheck {

namespace {

using linedisplay::NumberProperty;
using linedisplay::StringProperty;

constexpr char kLineDisplayKey[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay";
// The line speeds these displays work at: the models' own (9600, 19200)
// and the firmware update's (115200), at which a display may have been
// left.
constexpr int kKnownSpeeds[] = {9600, 19200, 115200};
// The status monitor reads the modem lines within about 300 ms of the
// claim; this leaves room for a loaded machine.
constexpr int64_t kPowerWaitMs = 5000;
constexpr uint32_t kPowerPollMs = 20;
constexpr int32_t kUnicodeCodePage = 997;
constexpr int32_t kKatakanaTable = 9320;  // the displays' table of 932's single bytes
constexpr unsigned kKatakanaSource = 932;
// The claim's extended codes that mean its port never opened.
constexpr int32_t kNoPortValue = 10002;
constexpr int32_t kNoBaudRateValue = 10003;
constexpr int32_t kPortOpenFailed = 10004;
constexpr int32_t kFirstNetworkFailure = 10040;
constexpr int32_t kLastNetworkFailure = 10043;

std::string U8(std::u16string_view text) { return host::Utf16ToUtf8(text); }

void Add(Findings& f, const char* topic, Level level, std::string text) {
  f.lines.push_back({topic, level, std::move(text)});
}

// "9600", "9600 or 19200", "9600, 19200 or 115200".
template <class T>
std::string Either(const std::vector<T>& items, const char* last) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? last : ", ";
    text += std::to_string(items[i]);
  }
  return text;
}

std::string Value(const std::string& key, const char* name) {
  std::string text;
  host::RegGetString(host::HKEY_LOCAL_MACHINE, key, name, &text);
  return text;
}

bool PortNeverOpened(int32_t extended) {
  return extended == kNoPortValue || extended == kNoBaudRateValue || extended == kPortOpenFailed ||
         (extended >= kFirstNetworkFailure && extended <= kLastNetworkFailure);
}

void CheckEntry(Findings& f, const std::string& key) {
  host::HKEY opened = nullptr;
  f.entryFound = host::RegOpenKey(host::HKEY_LOCAL_MACHINE, key, host::KEY_READ, &opened) == host::ERROR_SUCCESS;
  if (!f.entryFound) {
    Add(f, "entry", Level::Problem,
        "there is no device entry " + f.device + ": write one with `polecfg setup --name " + f.device +
            " --model MODEL --port COMn` (`polecfg list` shows the entries)");
    return;
  }
  host::RegCloseKey(opened);
  f.model = Value(key, "DeviceModel");
  f.portName = Value(key, "Port");
  f.configuredSpeed = std::atoi(Value(key, "BaudRate").c_str());
  const auto shown = [](const std::string& text) { return text.empty() ? std::string("(none)") : text; };
  const bool whole = !f.model.empty() && !f.portName.empty() && f.configuredSpeed > 0;
  Add(f, "entry", whole ? Level::Ok : Level::Note,
      "device entry " + f.device + ": model " + shown(f.model) + " on " + shown(f.portName) + " at " +
          (f.configuredSpeed > 0 ? std::to_string(f.configuredSpeed) + " baud" : std::string("no baud rate")));
}

// holder: the process that holds the port for this check's caller; 0 none.
void CheckPort(Findings& f, int64_t holder) {
  if (f.portName.empty()) {
    // An OEM entry has its port found by the display's USB id; any other
    // fails the claim, which says what to write.
    Add(f, "port", Level::Note, "the device entry names no port (an OEM entry's is found by the display's USB id)");
    return;
  }
  f.port = host::InspectComPort(f.portName);
  host::ComPortStatus& p = f.port;
  if (holder > 0 && p.holder.pid == holder) {
    Add(f, "port", Level::Ok, f.portName + (p.device.empty() ? "" : " is " + p.device + ":") + " held by this service");
    p.problem.clear();
    return;
  }
  if (!p.problem.empty()) {
    std::string text = p.problem;
    if (p.holder.pid > 0) {
      const host::HolderKind kind = host::KindOfHolder(p.holder.program);
      if (!kind.what.empty()) {
        f.holderKind = kind.what;
        text += ". The holder is " + kind.what + ": " + kind.remedy;
      }
    }
    Add(f, "port", Level::Problem, text);
    return;
  }
  if (p.network) {
    Add(f, "port", Level::Ok, f.portName + " is the network port " + p.device);
  } else {
    Add(f, "port", Level::Ok,
        f.portName + " is " + p.device + ": it is there, this user may read and write it, no other program holds it");
  }
}

// The identification at a speed (0: the port's own); true when the display
// answered, with its version in *version.
bool Identify(linedisplay::ILineDisplayControl& control, int speed, int32_t* version) {
  int32_t data = speed;
  std::u16string answer;
  const int32_t rc = control.DirectIO(opos::POLEDRV_DIO_IDENTIFY, &data, &answer);
  *version = data;
  return rc == opos::OPOS_SUCCESS;
}

void CheckIdentification(linedisplay::ILineDisplayControl& control, Findings& f) {
  const std::string speed = f.configuredSpeed > 0 ? std::to_string(f.configuredSpeed) : std::string("its");
  f.answered = Identify(control, 0, &f.firmwareVersion);
  if (f.answered) {
    f.description = U8(control.GetString(StringProperty::DeviceDescription));
    Add(f, "identification", Level::Ok,
        "the display answered the identification at " + speed + " baud: " + (f.model.empty() ? "" : f.model + ", ") +
            "firmware " + std::to_string(f.firmwareVersion));
    return;
  }
  Add(f, "identification", Level::Problem, "the display did not answer the identification at " + speed + " baud");

  // The model's own speed first: the one it comes with.
  std::vector<int> speeds;
  if (const models::DisplayModel* row = models::FindDisplayModel(f.model)) speeds.push_back(row->baudRate);
  for (int s : kKnownSpeeds)
    if (std::find(speeds.begin(), speeds.end(), s) == speeds.end()) speeds.push_back(s);
  for (int s : speeds) {
    if (s == f.configuredSpeed) continue;
    f.speedsTried.push_back(s);
    int32_t version = 0;
    if (Identify(control, s, &version)) {
      f.answeringSpeed = s;
      break;
    }
  }
  if (f.answeringSpeed != 0) {
    Add(f, "speed", Level::Problem,
        "the display answers at " + std::to_string(f.answeringSpeed) + " baud, not at the entry's " + speed +
            ": run `polecfg setup --name " + f.device + " --baud " + std::to_string(f.answeringSpeed) + "`");
  } else if (!f.speedsTried.empty()) {
    Add(f, "speed", Level::Problem,
        "nothing answers at " + Either(f.speedsTried, " or ") +
            " baud either: the display is not attached, its cable is loose or wrong, or " + f.portName +
            " is not its port");
  }
}

void CheckPower(linedisplay::ILineDisplayControl& control, Findings& f) {
  const int64_t start = host::Clock();
  for (;;) {
    f.powerState = control.GetNumber(NumberProperty::PowerState);
    if (f.powerState != opos::OPOS_PS_UNKNOWN || host::Clock() - start >= kPowerWaitMs) break;
    host::Sleep(kPowerPollMs);
  }
  switch (f.powerState) {
    case opos::OPOS_PS_ONLINE:
      if (f.port.linesUnknown) {
        // Online without lines to read: the driver went by the port alone.
        Add(f, "power", Level::Ok,
            "powered, as far as a port without modem lines tells: " + f.portName +
                " gives none to read (DSR, CTS), and this display's firmware does not drive them, so the driver "
                "counts the display as on while its port is there");
      } else {
        Add(f, "power", Level::Ok, "powered: the modem lines say the display is on (DSR or CTS)");
      }
      break;
    case opos::OPOS_PS_OFF:
      if (f.port.linesUnknown) {
        // The driver reads lines it cannot get as off: that is not the display.
        Add(f, "power", Level::Problem,
            "not known: " + f.portName +
                " gives no modem lines (DSR, CTS) to read, so the driver reports the display as switched off "
                "(PowerState 2002) to applications" +
                (f.answered ? std::string("; it answered, so it is on: connect it through a port and cable that carry "
                                          "DSR or CTS for its power to be seen")
                 : f.answeringSpeed != 0
                     ? "; it answers at " + std::to_string(f.answeringSpeed) + " baud, so it is on"
                     : std::string("; switch it on and check its cable")));
        break;
      }
      Add(f, "power", Level::Problem,
          std::string("switched off or unpowered: the modem lines DSR and CTS are off: switch the display on and "
                      "check its power supply and cable") +
              (f.answered ? " (it answered, so its cable may carry neither line: the driver then reports it as off)"
                          : ""));
      break;
    case opos::OPOS_PS_OFFLINE:
      Add(f, "power", Level::Problem, "offline: the port went away while claimed: check the cable and the USB plug");
      break;
    default:
      Add(f, "power", Level::Problem,
          "not known: no power state came within " + std::to_string(kPowerWaitMs / 1000) + " s of the claim");
      break;
  }
}

std::vector<int32_t> CodePagesOf(const std::string& list) {
  std::vector<int32_t> pages;
  size_t at = 0;
  while (at < list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const int32_t page = std::atoi(list.substr(at, comma - at).c_str());
    if (page > 0 && std::find(pages.begin(), pages.end(), page) == pages.end()) pages.push_back(page);
    at = comma + 1;
  }
  return pages;
}

// The test line on the display's first row, converted for the code page in
// force, as an application shows it.
void CheckCharacters(linedisplay::ILineDisplayControl& control, Findings& f, bool show) {
  f.charactersChecked = true;
  f.characterSet = control.GetNumber(NumberProperty::CharacterSet);
  f.codePages = CodePagesOf(U8(control.GetString(StringProperty::CharacterSetList)));
  f.unshowable = UnshowableCharacters(f.characterSet, f.testText);
  const std::string line = "\"" + U8(f.testText) + "\"";
  if (show) {
    control.SetNumber(NumberProperty::MapCharacterSet, 1);
    control.ClearText();
    const int32_t columns = control.GetNumber(NumberProperty::Columns);
    const std::u16string shown = columns > 0 ? f.testText.substr(0, static_cast<size_t>(columns)) : f.testText;
    control.DisplayTextAt(0, 0, shown, 0);
  }
  const std::string page = "code page " + std::to_string(f.characterSet);
  if (f.unshowable.empty()) {
    Add(f, "characters", Level::Ok,
        page + " in force shows the test line " + line +
            (show ? " (on the display's first row, with MapCharacterSet true)" : ""));
    return;
  }
  // A page that has the missing characters but lacks others of the line
  // would only move the trouble.
  for (int32_t cp : f.codePages)
    if (cp != f.characterSet && UnshowableCharacters(cp, f.testText).empty()) f.pagesThatShowThem.push_back(cp);
  std::u16string spaced;
  for (char16_t c : f.unshowable) {
    if (!spaced.empty() && !(c >= 0xDC00 && c <= 0xDFFF)) spaced += u' ';
    spaced += c;
  }
  std::string text = page + " in force cannot show " + U8(spaced) + " of the test line " + line + ": ";
  if (f.pagesThatShowThem.empty()) {
    text += "none of this display's code pages" +
            (f.codePages.empty() ? std::string() : " (" + Either(f.codePages, ", ") + ")") + " shows the whole line";
  } else {
    text += "this display's code page" + std::string(f.pagesThatShowThem.size() > 1 ? "s " : " ") +
            Either(f.pagesThatShowThem, ", ") + (f.pagesThatShowThem.size() > 1 ? " show" : " shows") +
            " the whole line; an application shows it by setting MapCharacterSet to true and CharacterSet to " +
            std::to_string(f.pagesThatShowThem.front());
  }
  Add(f, "characters", Level::Note, text);
}

// Every cell of every row: the column numbers on the first row, letters on
// the second, and so on, so that a dead cell, a row swap or a missing column
// shows.
std::u16string PatternRow(int32_t row, int32_t columns) {
  std::u16string text;
  for (int32_t c = 0; c < columns; ++c) {
    text += row % 2 == 0 ? static_cast<char16_t>(u'0' + (c + 1) % 10) : static_cast<char16_t>(u'A' + c % 26);
  }
  return text;
}

void ShowPattern(linedisplay::ILineDisplayControl& control, Findings& f) {
  f.rows = control.GetNumber(NumberProperty::DeviceRows);
  f.columns = control.GetNumber(NumberProperty::DeviceColumns);
  control.SetNumber(NumberProperty::CurrentWindow, 0);
  control.ClearText();
  for (int32_t r = 0; r < f.rows; ++r) {
    if (control.DisplayTextAt(r, 0, PatternRow(r, f.columns), 0) != opos::OPOS_SUCCESS) {
      Add(f, "pattern", Level::Problem, "the test pattern could not be shown: " + U8(control.LastFailureReason()));
      return;
    }
  }
  f.patternShown = true;
  Add(f, "pattern", Level::Ok,
      "a test pattern is on the display: " + std::to_string(f.rows) + " rows of " + std::to_string(f.columns) +
          " columns (" + U8(PatternRow(0, std::min(f.columns, 10))) + "... and " +
          U8(PatternRow(1, std::min(f.columns, 10))) + "...): every cell should show its character");
}

// What follows the claim: the identification, and on a claimed display
// its power, characters and pattern.
void CheckClaimed(linedisplay::ILineDisplayControl& control, Findings& f, const Options& options) {
  CheckIdentification(control, f);
  if (f.claimed) {
    CheckPower(control, f);
    if (f.answered) {
      CheckCharacters(control, f, options.showTestLine);
      if (options.showPattern) ShowPattern(control, f);
    }
  }
  f.verdict = f.claimed && f.answered && f.powerState == opos::OPOS_PS_ONLINE ? Verdict::Works : Verdict::DoesNotWork;
}

}  // namespace

std::u16string UnshowableCharacters(int32_t cp, std::u16string_view text) {
  std::u16string missing;
  if (cp == kUnicodeCodePage) return missing;
  const unsigned page = cp == kKatakanaTable ? kKatakanaSource : static_cast<unsigned>(cp);
  const bool known = cp > 0 && host::IsCodePageSupported(page);
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t length = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() ? 2 : 1;
    const std::u16string_view character = text.substr(i, length);
    i += length - 1;
    if (character == u" " || missing.find(character) != std::u16string::npos) continue;
    std::string bytes;
    bool usedDefault = false;
    std::u16string back;
    // A best fit ("E" for the euro sign) is not the character.
    const bool shows = known && host::ConvertToCodePage(page, character, &bytes, &usedDefault) && !usedDefault &&
                       host::ConvertFromCodePageExactly(page, bytes, &back) && back == character;
    if (!shows) missing += character;
  }
  return missing;
}

Findings CheckDisplay(linedisplay::ILineDisplayControl& control, const Options& options) {
  Findings f;
  f.device = U8(options.deviceName);
  f.testText = options.testText;
  if (control.GetNumber(NumberProperty::State) != opos::OPOS_S_CLOSED) control.Close();

  const std::string key = std::string(kLineDisplayKey) + "\\" + f.device;
  CheckEntry(f, key);
  if (!f.entryFound) return f;
  CheckPort(f, 0);

  if (control.Open(options.deviceName) != opos::OPOS_SUCCESS) {
    Add(f, "claim", Level::Problem, "the device could not be opened: " + U8(control.LastFailureReason()));
    return f;
  }
  f.opened = true;
  f.claimResult = control.ClaimDevice(options.claimTimeoutMs);
  f.claimExtended = control.ResultCodeExtended();
  f.claimed = f.claimResult == opos::OPOS_SUCCESS;
  if (!f.claimed) {
    f.claimReason = U8(control.LastFailureReason());
    std::string why = f.claimReason.empty() ? "" : ": " + f.claimReason;
    const bool unreachable = f.port.network && f.claimExtended >= kFirstNetworkFailure &&
                             f.claimExtended <= kLastNetworkFailure;
    if (unreachable) {
      // Whether a network port's server answers shows only here.
      Add(f, "port", Level::Problem, "its server does not serve the display" + why);
      why.clear();
    } else if (!f.port.problem.empty() && f.claimReason.rfind(f.port.problem, 0) == 0) {
      why = ", as the port's problem above says" + f.claimReason.substr(f.port.problem.size());
    }
    Add(f, "claim", Level::Problem,
        "the claim failed (ResultCode " + std::to_string(f.claimResult) + ", ResultCodeExtended " +
            std::to_string(f.claimExtended) + ")" + why);
    if (PortNeverOpened(f.claimExtended)) {
      control.Close();
      return f;
    }
  } else {
    if (f.port.network) Add(f, "port", Level::Ok, "its server answers: the claim connected and negotiated");
    control.SetNumber(NumberProperty::DeviceEnabled, 1);
  }

  CheckClaimed(control, f, options);
  control.Close();
  return f;
}

Findings CheckHeldDisplay(linedisplay::ILineDisplayControl& control, const Options& options, int64_t holder) {
  Findings f;
  f.device = U8(options.deviceName);
  f.testText = options.testText;
  CheckEntry(f, std::string(kLineDisplayKey) + "\\" + f.device);
  if (!f.entryFound) return f;
  CheckPort(f, holder);
  f.opened = f.claimed = true;
  f.claimResult = opos::OPOS_SUCCESS;
  Add(f, "claim", Level::Ok, "claimed and enabled by this service, which shares it among its clients");
  CheckClaimed(control, f, options);
  return f;
}

}  // namespace displaycheck
