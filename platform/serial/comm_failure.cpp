// Why a COM port could not be opened, in words a user can act on: the name
// has no mapping, the device is missing, the user may not open it, or
// another process holds it (found through the kernel's list of locks, the
// UUCP lock files, or the open files of the processes).
#include "serial/comm_failure.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "registry/registry.h"
#include "serial/uucp_lock.h"

namespace host {

namespace {

std::string ComName(int number) { return "COM" + std::to_string(number); }

std::string UserName(uid_t uid) {
  char buffer[1024];
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  char buffer[1024];
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->gr_name;
  return std::to_string(gid);
}

}  // namespace

pid_t HolderOfPort(std::string_view path) {
  if (const pid_t holder = LockHolder(path); holder > 0) return holder;
  if (const pid_t holder = UucpLockHolder(path); holder > 0) return holder;
  return ProcessWithDeviceOpen(path);
}

std::string DescribeMissingMapping(std::string_view name, int number, LONG lookupRc,
                                   const ComPortEntry* entry) {
  if (number == 0) return "\"" + std::string(name) + "\" is not a COM port name (COM1 to COM255)";
  if (lookupRc == ERROR_FILE_NOT_FOUND) return ComName(number) + " is not mapped to a device: run `serialports scan`";
  if (lookupRc != ERROR_SUCCESS) return "the COM port mappings cannot be read: " + RegErrorText(lookupRc);
  if (entry && entry->device.empty()) {
    return ComName(number) + " is a USB port whose device is not plugged in: plug the display in, then run `serialports scan`";
  }
  return ComName(number) + " has no device";
}

std::string DescribeOpenError(int number, const std::string& device, int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return ComName(number) + " is mapped to " + device +
             ", which is not there: plug the display in, or run `serialports scan` if it came back under another name";
    case EACCES:
    case EPERM: {
      struct stat st {};
      const std::string user = UserName(::geteuid());
      if (::stat(device.c_str(), &st) == 0 && st.st_gid != 0 &&
          (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        const std::string groupName = GroupName(st.st_gid);
        return "permission denied on " + device + ": add the user to the " + groupName + " group (`sudo adduser " +
               user + " " + groupName + "`, then log in again)";
      }
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return "permission denied on " + device + " (owner " + UserName(st.st_uid) + ", group " +
             GroupName(st.st_gid) + ", mode " + mode + "): let the user " + user +
             " read and write it, as serial devices are for the dialout group";
    }
    case EBUSY:
      return ComName(number) + " (" + device + ") is held exclusively by another program: end it, then try again";
    default:
      return "cannot open " + device + " (" + ComName(number) + "): " + std::strerror(error);
  }
}

// The display service's program name as /proc gives it, and where it listens
// by default (poledrvd.conf(5)).
constexpr const char* kDisplayServiceName = "poledrvd";
constexpr const char* kDisplayServiceSocket = "/run/poledrv/poledrvd.sock";

std::string DescribeLockedPort(int number, const std::string& device) {
  const std::string port = ComName(number) + " (" + device + ")";
  const pid_t holder = HolderOfPort(device);
  if (holder <= 0) return port + " is in use by another program: end it, then try again";
  std::string name = ProcessName(holder);
  const std::string who = "process " + std::to_string(holder) + (name.empty() ? "" : " (" + name + ")");
  if (holder == ::getpid()) return port + " is in use by this program, " + who + ": it is open elsewhere in it";
  // The display service holds its displays for good; an application reaches
  // such a display through it instead.
  if (name == kDisplayServiceName) {
    return port + " is held by the display service " + kDisplayServiceName + " (process " + std::to_string(holder) +
           "), which shares it: open a session through its socket " + kDisplayServiceSocket +
           " (`poledisplay --service`, Python's linedisplay.ServiceSession; `poledrvd status` lists its displays)";
  }
  return port + " is in use by " + who + ": release the display there or end that program";
}

}  // namespace host
