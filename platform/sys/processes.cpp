// What the kernel tells of other processes: who holds a lock on a file
// (its list of locks), who has a device open, and what a process is called.
#include "sys/processes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace host {
namespace {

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

std::string ProcessName(pid_t pid, std::string_view procRoot) {
  std::ifstream comm(std::string(procRoot) + "/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace host
