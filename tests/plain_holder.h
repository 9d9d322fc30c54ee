// A plain program that holds a serial device open, as a terminal program,
// a modem manager or a braille-display daemon does, honouring no lock: a
// `sleep` whose standard input is the device (or a copy of sleep under the
// name of such a daemon). Without a device it only lives, to stand for the
// holder a lock file names.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace testsupport {

class PlainHolder {
 public:
  explicit PlainHolder(const std::string& device = {}, const std::string& program = "/bin/sleep") {
    const std::string name = program.substr(program.rfind('/') + 1);
    pid_ = fork();
    if (pid_ == 0) {
      if (!device.empty()) {
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || dup2(fd, 0) != 0) _exit(127);
      }
      // Bounded, should the test die without ending it.
      execl(program.c_str(), name.c_str(), "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return;
    // Ready once it runs as sleep (and holds the device).
    struct stat wanted {};
    const bool holds = !device.empty() && stat(device.c_str(), &wanted) == 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream commFile("/proc/" + std::to_string(pid_) + "/comm");
      std::string comm;
      std::getline(commFile, comm);
      struct stat input {};
      const bool open = !holds || (stat(("/proc/" + std::to_string(pid_) + "/fd/0").c_str(), &input) == 0 &&
                                   input.st_rdev == wanted.st_rdev);
      if (comm == name && open) {
        ready_ = true;
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~PlainHolder() { End(); }
  PlainHolder(const PlainHolder&) = delete;
  PlainHolder& operator=(const PlainHolder&) = delete;

  // Running as the program, with the device open when one was given.
  bool Ready() const { return ready_; }
  pid_t pid() const { return pid_; }

  // Kills it and waits until it is gone: the device is free afterwards.
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ready_ = false;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace testsupport
