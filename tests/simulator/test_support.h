// Helpers for driving the simulator the way a host would: a private registry,
// and a plain byte writer on the pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings.h"
#include "support/fixture.h"

namespace polesim::test {

inline Bytes B(std::initializer_list<int> bytes) {
  Bytes b;
  for (int v : bytes) b.push_back(uint8_t(v));
  return b;
}
inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
inline std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t v : b) {
    snprintf(buf, sizeof buf, "%02X ", v);
    s += buf;
  }
  return s;
}
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The test's private registry (and empty sysfs, so no real port is mapped).
class PrivateRegistry : public testsupport::PrivateRegistryTest {};

// The host side of the line: raw, no echo, bytes in and out, at a speed
// (9600 unless told otherwise: what most displays work at).
class PtyClient {
 public:
  explicit PtyClient(const std::string& path, int rate = 9600) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
    SetSpeed(rate);
  }
  // Bytes written from now on go at this speed (1200 to 115200).
  bool SetSpeed(int rate) {
    speed_t code = B9600;
    switch (rate) {
      case 1200: code = B1200; break;
      case 2400: code = B2400; break;
      case 4800: code = B4800; break;
      case 9600: code = B9600; break;
      case 19200: code = B19200; break;
      case 38400: code = B38400; break;
      case 57600: code = B57600; break;
      case 115200: code = B115200; break;
      default: return false;
    }
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    return tcsetattr(fd_, TCSANOW, &t) == 0;
  }
  ~PtyClient() { Close(); }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  bool Write(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += size_t(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else {
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
    return true;
  }

  // Up to `count` bytes, waiting at most timeoutMs for them.
  Bytes Read(size_t count, int timeoutMs = 5000) {
    Bytes got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         deadline - std::chrono::steady_clock::now())
                         .count());
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) break;
      uint8_t buf[4096];
      ssize_t n = read(fd_, buf, std::min(sizeof buf, count - got.size()));
      if (n <= 0) {
        lastReadFailed_ = true;
        break;
      }
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  // Everything that arrives until the line has been quiet for quietMs.
  Bytes ReadUntilQuiet(int quietMs = 150) {
    Bytes got;
    for (;;) {
      Bytes more = Read(4096, quietMs);
      if (more.empty()) return got;
      got.insert(got.end(), more.begin(), more.end());
    }
  }

  bool LastReadFailed() const { return lastReadFailed_; }

 private:
  int fd_ = -1;
  bool lastReadFailed_ = false;
};

}  // namespace polesim::test
