// The till's ordinary user and a serial device it may not open: a device
// file of root and the dialout group, mode 0660, mapped to a COM number in
// a test directory that is otherwise readable by all; and, in a forked
// child, the step into the user nobody, who is not in that group.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "serial/serial_namespace.h"

namespace testsupport {

// Why such a case cannot run here; empty when it can.
inline std::string WhyNoUnprivilegedCase() {
  if (geteuid() != 0) return "needs root to make a device file of another owner and drop to nobody";
  if (!getgrnam("dialout")) return "this system has no dialout group";
  return {};
}

// <dir>/ttyUSB0 as the dialout group's, mapped to COM<number>, with every
// other file below dir (the registry's among them) readable by all. Its
// path; empty when it could not be made.
inline std::string MakeDialoutDevice(const std::string& dir, int number) {
  const group* dialout = getgrnam("dialout");
  const std::string device = dir + "/ttyUSB0";
  std::ofstream(device).close();
  if (!dialout || chown(device.c_str(), 0, dialout->gr_gid) != 0 || chmod(device.c_str(), 0660) != 0) return {};
  if (host::MapComPort(number, device) != host::ERROR_SUCCESS) return {};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.path() != device) chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
  }
  return chmod(dir.c_str(), 0755) == 0 ? device : std::string();
}

// In a forked child: becomes nobody for good, in no group. False when it
// could not.
inline bool BecomeNobody() {
  constexpr uid_t kNobody = 65534;
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

}  // namespace testsupport
