// Why a COM port could not be opened, in words a user can act on: the name
// has no mapping, the device is missing, the user may not open it, or
// another process holds it (found through the kernel's list of locks, the
// UUCP lock files, or the open files of the processes).
#include "serial/comm_failure.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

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

// The device field of a /proc/locks line: MAJOR:MINOR:INODE, the first two
// in hex.
bool ParseLockedFile(const std::string& field, unsigned long* major, unsigned long* minor,
                     unsigned long* inode) {
  char* end = nullptr;
  *major = std::strtoul(field.c_str(), &end, 16);
  if (*end != ':') return false;
  *minor = std::strtoul(end + 1, &end, 16);
  if (*end != ':') return false;
  *inode = std::strtoul(end + 1, &end, 10);
  return *end == '\0';
}

}  // namespace

pid_t LockHolder(std::string_view path, std::string_view procRoot) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return 0;
  std::ifstream locks(std::string(procRoot) + "/locks");
  std::string line;
  // A few hundred locks at most on a till; the bound keeps a strange file
  // from being read for ever.
  constexpr int kMostLines = 100000;
  for (int n = 0; n < kMostLines && std::getline(locks, line); ++n) {
    // "1: FLOCK  ADVISORY  WRITE 4711 00:1a:5 0 EOF"; waiters read "1: -> FLOCK ...".
    std::istringstream words(line);
    std::string id, kind, mode, access, pid, file;
    if (!(words >> id >> kind) || kind == "->") continue;
    if (!(words >> mode >> access >> pid >> file)) continue;
    unsigned long major = 0, minor = 0, inode = 0;
    if (!ParseLockedFile(file, &major, &minor, &inode)) continue;
    if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino) {
      return static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
    }
  }
  return 0;
}

pid_t ProcessWithDeviceOpen(std::string_view path, std::string_view procRoot) {
  struct stat device {};
  if (::stat(std::string(path).c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return 0;
  const std::string root(procRoot);
  DIR* processes = ::opendir(root.c_str());
  if (processes == nullptr) return 0;
  const pid_t self = ::getpid();
  pid_t found = 0;
  while (found == 0) {
    const dirent* process = ::readdir(processes);
    if (process == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (end == process->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
    // Another user's process keeps its files to itself unless this one is
    // privileged: what cannot be read is not known to hold the device.
    const std::string fdDir = root + "/" + process->d_name + "/fd";
    DIR* files = ::opendir(fdDir.c_str());
    if (files == nullptr) continue;
    while (const dirent* file = ::readdir(files)) {
      if (file->d_name[0] == '.') continue;
      struct stat open {};
      if (::stat((fdDir + "/" + file->d_name).c_str(), &open) == 0 && S_ISCHR(open.st_mode) &&
          open.st_rdev == device.st_rdev) {
        found = static_cast<pid_t>(pid);
        break;
      }
    }
    ::closedir(files);
  }
  ::closedir(processes);
  return found;
}

pid_t HolderOfPort(std::string_view path) {
  if (const pid_t holder = LockHolder(path); holder > 0) return holder;
  if (const pid_t holder = UucpLockHolder(path); holder > 0) return holder;
  return ProcessWithDeviceOpen(path);
}

std::string ProcessName(pid_t pid, std::string_view procRoot) {
  std::ifstream comm(std::string(procRoot) + "/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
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

std::string DescribeLockedPort(int number, const std::string& device) {
  const std::string port = ComName(number) + " (" + device + ")";
  const pid_t holder = HolderOfPort(device);
  if (holder <= 0) return port + " is in use by another program: end it, then try again";
  std::string name = ProcessName(holder);
  const std::string who = "process " + std::to_string(holder) + (name.empty() ? "" : " (" + name + ")");
  if (holder == ::getpid()) return port + " is in use by this program, " + who + ": it is open elsewhere in it";
  return port + " is in use by " + who + ": release the display there or end that program";
}

}  // namespace host
