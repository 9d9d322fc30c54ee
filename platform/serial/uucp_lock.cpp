// UUCP lock files: naming them, reading who holds one, taking them over from
// processes that have ended, and writing them so that no reader ever finds
// one half-written (the id goes into a file of its own, which is then linked
// under the lock's name).
#include "serial/uucp_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace host {

namespace {

constexpr char kDefaultLockDir[] = "/run/lock";
constexpr char kDevPrefix[] = "/dev/";
// A lock file that names no process may be one that its writer has made
// and not yet filled; after this long it is taken for a leftover.
constexpr time_t kUnreadableLockStaleSeconds = 10;
// Taking over a stale lock races with others doing the same; a few rounds
// settle it, and a name that keeps changing hands is left to them.
constexpr int kTakeRounds = 4;
// An id as the files spell it: ten characters, right-aligned, a newline.
constexpr int kIdWidth = 10;

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string LockName(std::string_view path) {
  if (path.substr(0, sizeof kDevPrefix - 1) == kDevPrefix) path.remove_prefix(sizeof kDevPrefix - 1);
  std::string name(path);
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

// Writes the id of this process into a new file of its own in dir; its
// path, empty when dir does not take it.
std::string WriteIdFile(const std::string& dir) {
  static std::atomic<unsigned> counter{0};
  const std::string path =
      dir + "/LTMP." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  char id[32];
  const int length = std::snprintf(id, sizeof id, "%*ld\n", kIdWidth, static_cast<long>(::getpid()));
  const bool written = ::write(fd, id, static_cast<size_t>(length)) == length;
  // Readable by every program that checks the lock, whatever the umask.
  const bool shared = ::fchmod(fd, 0644) == 0;
  ::close(fd);
  if (!written || !shared) {
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

// Who holds one lock file: a live process other than this one, 0 for none
// (missing, this process's own, or stale and now removed), -1 for a young
// file that names no process.
pid_t HolderOf(const std::string& file) {
  const pid_t pid = ReadUucpLockFile(file);
  if (pid == 0 || pid == ::getpid()) return 0;
  if (pid > 0) {
    if (Alive(pid)) return pid;
  } else {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    if (std::time(nullptr) - st.st_mtime < kUnreadableLockStaleSeconds) return -1;
  }
  // The holder has ended: the lock is a leftover. Another process may have
  // replaced it meanwhile; only the file as read goes.
  if (ReadUucpLockFile(file) == pid) ::unlink(file.c_str());
  return 0;
}

}  // namespace

std::string UucpLockDir() {
  const char* dir = std::getenv("POLEDRV_LOCK_DIR");
  return dir && *dir ? std::string(dir) : std::string(kDefaultLockDir);
}

std::vector<std::string> UucpLockFiles(std::string_view device) {
  const std::string dir = UucpLockDir();
  std::vector<std::string> files{dir + "/LCK.." + LockName(device)};
  char resolved[PATH_MAX];
  if (::realpath(std::string(device).c_str(), resolved) != nullptr) {
    const std::string other = dir + "/LCK.." + LockName(resolved);
    if (other != files[0]) files.push_back(other);
  }
  return files;
}

pid_t ReadUucpLockFile(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  char text[64];
  ssize_t n;
  do {
    n = ::read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  // The oldest programs write the id as the four bytes of an int.
  constexpr ssize_t kBinaryIdSize = 4;
  if (n == kBinaryIdSize && (text[0] < ' ' || text[1] < ' ' || text[2] < ' ' || text[3] < ' ')) {
    int32_t id = 0;
    std::memcpy(&id, text, sizeof id);
    return id > 0 ? static_cast<pid_t>(id) : -1;
  }
  if (n <= 0) return -1;
  text[n] = '\0';
  char* end = nullptr;
  const long id = std::strtol(text, &end, 10);
  if (end == text || id <= 0 || id > INT32_MAX) return -1;
  return static_cast<pid_t>(id);
}

pid_t UucpLockHolder(std::string_view device) {
  pid_t found = 0;
  for (const std::string& file : UucpLockFiles(device)) {
    const pid_t holder = HolderOf(file);
    if (holder > 0) return holder;
    if (holder < 0) found = holder;
  }
  return found;
}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
  if (this != &other) {
    Release();
    taken_ = std::move(other.taken_);
    other.taken_.clear();
  }
  return *this;
}

bool UucpLock::Take(std::string_view device, pid_t* holder) {
  *holder = 0;
  const std::vector<std::string> files = UucpLockFiles(device);
  const std::string idFile = WriteIdFile(UucpLockDir());
  for (const std::string& file : files) {
    for (int round = 0; round < kTakeRounds; ++round) {
      if (!idFile.empty() && ::link(idFile.c_str(), file.c_str()) == 0) {
        taken_.push_back(file);
        break;
      }
      const int error = errno;
      const pid_t other = HolderOf(file);
      if (other != 0) {
        *holder = other;
        Release();
        if (!idFile.empty()) ::unlink(idFile.c_str());
        return false;
      }
      // Unlocked, this process's own, or without a lock directory that
      // takes files: nothing more to do for this name.
      if (idFile.empty() || error != EEXIST || ReadUucpLockFile(file) == ::getpid()) break;
    }
  }
  if (!idFile.empty()) ::unlink(idFile.c_str());
  return true;
}

void UucpLock::Release() {
  for (const std::string& file : taken_)
    if (ReadUucpLockFile(file) == ::getpid()) ::unlink(file.c_str());
  taken_.clear();
}

}  // namespace host
