// The programs that take serial ports for their own, by the names they run
// under: what they are and how a till gets its display back from them.
#include <array>

#include "serial/port_status.h"

namespace host {

namespace {

struct KnownHolder {
  std::string_view program;
  std::string_view what;
  std::string_view remedy;
};

// A braille-display daemon and a modem manager grab USB serial ports as
// they appear, taking a display for a device of theirs; a login terminal
// or a serial server holds the port it is configured for.
constexpr std::array<KnownHolder, 5> kKnownHolders{{
    {"brltty", "a braille-display daemon",
     "it took the port for a braille display: stop it (`sudo systemctl stop brltty`), or remove it where no braille "
     "display is used (`sudo apt remove brltty`), then unplug and replug the display"},
    {"ModemManager", "the modem manager",
     "it probes new serial ports for modems: POLEDRV's udev rule tells it to leave the displays' USB ids alone, so "
     "unplug and replug the display; for a display on another USB id stop it (`sudo systemctl stop ModemManager`)"},
    {"ser2net", "the serial server",
     "it serves the port on the network: reach the display through its network port (`serialports map COMn "
     "rfc2217://HOST:PORT`), or take the port out of the server's configuration"},
    {"agetty", "a login terminal",
     "a terminal login runs on the port: stop it (`sudo systemctl disable --now serial-getty@TTY.service`, TTY "
     "the port's device name)"},
    {"gpsd", "the GPS daemon",
     "it took the port for a GPS receiver: tell it to leave the port alone, or stop it (`sudo systemctl stop gpsd`)"},
}};

}  // namespace

HolderKind KindOfHolder(std::string_view program) {
  for (const KnownHolder& known : kKnownHolders) {
    if (known.program == program) {
      return {std::string(known.what) + " (" + std::string(known.program) + ")", std::string(known.remedy)};
    }
  }
  return {};
}

}  // namespace host
