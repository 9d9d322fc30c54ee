// What the system tells about a COM port before it is claimed, for a check
// that explains why a display does not work: whether the name stands for a
// device and which, whether the device is there, whether this user may open
// it, and whether another program holds it (and which, where the system
// tells). On Linux from the COM namespace, the file system and /proc,
// without opening the port; on Windows from the system's device names and
// an open of the port that is closed again at once, the one way Windows
// tells whether a port is free (it names no holder).
#pragma once

#include <string>
#include <string_view>

namespace host {

// A program that holds a port: it has it open or holds its locks.
struct PortHolder {
  long pid = 0;         // 0: none known
  std::string program;  // the name it runs under; empty when unknown
};

// What holds a port by its program's name, in words ("a braille-display
// daemon"), with what to do about it; empty for a program not known to
// take serial ports for its own.
struct HolderKind {
  std::string what;    // "a braille-display daemon (brltty)"
  std::string remedy;  // "remove it (`sudo apt remove brltty`) ..."
};
HolderKind KindOfHolder(std::string_view program);

struct ComPortStatus {
  int number = 0;            // the n of COM<n>; 0 when the name is no COM name
  bool known = false;        // the system told more than the name
  bool mapped = false;       // the name stands for a device
  std::string device;        // the tty's path or the network port's address
  bool network = false;      // rfc2217:// or tcp://
  bool present = false;      // the device is there (a network port: while mapped)
  bool accessible = false;   // this user may read and write it (a network port: yes)
  bool inUse = false;        // another program holds it, named in holder where the system tells
  PortHolder holder;         // another program that holds it
  // The port was opened and its driver gives no modem lines (DSR, CTS): the
  // driver then reads a display's power as off. False where not looked at
  // (Linux does not open the port here).
  bool linesUnknown = false;
  // Why the port cannot be opened as it stands, with what to do; empty when
  // nothing is seen that stops it.
  std::string problem;
};

// The port as it stands now. On Linux nothing is opened or locked, and a
// UUCP lock file left by a process that has ended is removed on the way; on
// Windows the port is opened and closed again.
ComPortStatus InspectComPort(std::string_view name);

// Where a technician sees this system's COM names, as a hint that ends a
// message: `serialports list` on Linux, Device Manager on Windows.
std::string ComNamesHint();
// What to do when a display that is plugged in is not found on a COM port
// by its USB id, as the end of "plug it in; if it is, ...".
std::string UnseenPortHint();

}  // namespace host
