// A COM port as it stands, on Linux: its mapping, its device in the file
// system, this user's rights on it, and the program that holds it.
#include "serial/port_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "serial/comm_failure.h"
#include "serial/serial_namespace.h"

namespace host {

ComPortStatus InspectComPort(std::string_view name) {
  ComPortStatus status;
  status.number = ParseComName(name);
  ComPortEntry entry;
  const LONG found = status.number == 0 ? ERROR_FILE_NOT_FOUND : LookupComPort(status.number, &entry);
  status.known = status.number != 0;
  if (found != ERROR_SUCCESS || entry.device.empty()) {
    status.mapped = found == ERROR_SUCCESS;
    status.problem = DescribeMissingMapping(name, status.number, found, &entry);
    return status;
  }
  status.mapped = true;
  status.device = entry.device;
  status.network = entry.network;
  if (status.network) {
    // Whether its server answers shows only when it is opened.
    status.present = status.accessible = true;
    status.problem = NetworkDeviceProblem(entry.device);
    return status;
  }
  struct stat st {};
  if (::stat(entry.device.c_str(), &st) != 0) {
    status.problem = DescribeOpenError(status.number, entry.device, errno);
    return status;
  }
  status.present = true;
  status.accessible = ::faccessat(AT_FDCWD, entry.device.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
  if (!S_ISCHR(st.st_mode)) {
    status.problem = entry.device + " (COM" + std::to_string(status.number) +
                     ") is not a serial device: map the display's tty";
  } else if (!status.accessible) {
    status.problem = DescribeOpenError(status.number, entry.device, EACCES);
  }
  if (const pid_t holder = HolderOfPort(entry.device); holder > 0) {
    status.inUse = true;
    status.holder = {holder, ProcessName(holder)};
    if (status.problem.empty()) status.problem = DescribeLockedPort(status.number, entry.device);
  }
  return status;
}

std::string ComNamesHint() {
  return "`serialports list` shows the COM names (a USB display's appears when it is plugged in; `serialports scan` "
         "gives a new one its name)";
}

std::string UnseenPortHint() { return "run `serialports scan`"; }

}  // namespace host
