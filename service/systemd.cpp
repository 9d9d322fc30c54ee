// The libsystemd calls of systemd.h.
#include "systemd.h"

#include <systemd/sd-daemon.h>
#include <sys/socket.h>

#include <stdexcept>

namespace poledrvd::systemd {

void Notify(const std::string& state) { sd_notify(0, state.c_str()); }

int ListenSocket() {
  const int n = sd_listen_fds(1);
  if (n <= 0) return -1;
  if (n > 1) throw std::runtime_error("systemd passed " + std::to_string(n) + " sockets; poledrvd takes one");
  const int fd = SD_LISTEN_FDS_START;
  if (sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) <= 0) {
    throw std::runtime_error("the socket systemd passed is not a listening Unix stream socket");
  }
  return fd;
}

std::chrono::microseconds WatchdogInterval() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds(0);
  return std::chrono::microseconds(usec / 2);
}

}  // namespace poledrvd::systemd
