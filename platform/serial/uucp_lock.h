// The UUCP lock files of serial devices, as the serial programs of Linux
// keep them (ser2net, minicom, cu and others): a file LCK..<name> in the
// lock directory that holds the holder's process id as ten ASCII
// characters and a newline. <name> is the device's path without its
// leading /dev/ and with every further '/' made '_' (/dev/ttyUSB0 gives
// LCK..ttyUSB0). A device reached through a link is locked under the
// link's name and under the name of the device it leads to, so that a
// program naming it either way sees the lock.
//
// Internal to the host layer.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace host {

// Where the lock files are: $POLEDRV_LOCK_DIR, else /run/lock (which
// /var/lock leads to).
std::string UucpLockDir();

// The lock files that stand for the device, in the lock directory.
std::vector<std::string> UucpLockFiles(std::string_view device);

// The process id a lock file names (ASCII, or the four binary bytes of the
// oldest programs); 0 when the file is missing, -1 when it names none (a
// file being written, or garbage).
pid_t ReadUucpLockFile(const std::string& file);

// A live process other than this one whose lock names the device; 0 when
// none does. A lock of a process that has ended is removed on the way;
// -1 when a lock names no process and is too young to be called stale.
pid_t UucpLockHolder(std::string_view device);

// The locks this process holds on one device; released when destroyed.
class UucpLock {
 public:
  UucpLock() = default;
  ~UucpLock() { Release(); }
  UucpLock(UucpLock&& other) noexcept : taken_(std::move(other.taken_)) { other.taken_.clear(); }
  UucpLock& operator=(UucpLock&& other) noexcept;
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Takes every lock file of the device for this process, taking over
  // those of processes that have ended. False, with what was taken given
  // back and *holder set (see UucpLockHolder), when a live process holds
  // one. A lock directory that is missing or may not be written leaves
  // the device unlocked: the open goes on without.
  bool Take(std::string_view device, pid_t* holder);
  // Removes the files this object wrote, as long as they still name this
  // process.
  void Release();

 private:
  std::vector<std::string> taken_;
};

}  // namespace host
