// What the system tells about a COM port without opening it, for a check
// that explains why a display does not work: whether the name is mapped and
// to what, whether the device is there, whether this user may open it, and
// which other program holds it. On Linux from the COM namespace, the file
// system and /proc; on Windows the system keeps its ports to itself and only
// the name is known (the port's state shows when it is opened).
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
  bool known = false;        // the system told more than the name (false on Windows)
  bool mapped = false;       // the name stands for a device
  std::string device;        // the tty's path or the network port's address
  bool network = false;      // rfc2217:// or tcp://
  bool present = false;      // the device is there (a network port: while mapped)
  bool accessible = false;   // this user may read and write it (a network port: yes)
  PortHolder holder;         // another program that holds it
  // Why the port cannot be opened as it stands, with what to do; empty when
  // nothing is seen that stops it.
  std::string problem;
};

// The port as it stands now. Nothing is opened or locked; a UUCP lock file
// left by a process that has ended is removed on the way.
ComPortStatus InspectComPort(std::string_view name);

}  // namespace host
