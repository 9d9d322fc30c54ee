// Shared pieces of the serial tests: a private registry and an empty sysfs
// tree per test (so that the machine's own ports stay out), and real
// pseudo-terminals mapped as COM ports.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "registry/test_support.h"
#include "serial/serial_namespace.h"

namespace serialtest {

// A pseudo-terminal; the test holds the master side, the code under test
// opens the slave through its COM name.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      char name[128];
      if (ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
    }
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  int master() const { return master_; }
  const std::string& slave() const { return slave_; }

  // Bytes to the port's input.
  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) return;
      else poll(nullptr, 0, 1);
    }
  }

  // What the port wrote: reads until `count` bytes came or the time ran out.
  std::string Receive(size_t count, int timeoutMs = 5000) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // Everything the port has written so far (waits briefly for stragglers).
  std::string Drain(int quietMs = 50) {
    std::string got;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) return got;
      char buffer[4096];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return got;
      got.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int master_ = -1;
  std::string slave_;
};

class SerialTest : public regtest::TempRegistry {
 protected:
  void SetUp() override {
    regtest::TempRegistry::SetUp();
    sysfs_ = dir_ + "/no-sysfs";
    std::filesystem::create_directories(sysfs_);
    setenv("POLEDRV_SYSFS_ROOT", sysfs_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("POLEDRV_SYSFS_ROOT");
    regtest::TempRegistry::TearDown();
  }

  // A new pty mapped as COM<number>, with a Signals file naming `signals`.
  std::unique_ptr<Pty> MapPty(int number, const std::string& signals = "DSR CTS",
                              const std::string& usbId = {}, const std::string& instance = {}) {
    auto pty = std::make_unique<Pty>();
    EXPECT_TRUE(pty->ok());
    std::string file = SignalsFile(number);
    regtest::WriteFile(file, signals);
    EXPECT_EQ(host::MapComPort(number, pty->slave(), usbId, instance, file), host::ERROR_SUCCESS);
    return pty;
  }
  std::string SignalsFile(int number) const { return dir_ + "/signals-COM" + std::to_string(number); }

  std::string sysfs_;
};

}  // namespace serialtest
