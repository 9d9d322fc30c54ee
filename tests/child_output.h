// Reading what a program started by a test writes, a line at a time, without
// ever blocking past a deadline.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace testsupport {

// The next line from fd without its newline; what came so far when the
// deadline passes or the writer closes its end.
inline std::string ReadLineFrom(int fd, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

}  // namespace testsupport
