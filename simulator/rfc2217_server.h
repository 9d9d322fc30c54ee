// The simulated display served over the network: Telnet with COM port
// control (RFC 2217) on 127.0.0.1, as a serial server in front of the
// display's port would serve it, so that a network port can be tried with
// no other program.
//
// One client at a time. When a client connects, the server opens the
// display's pseudo-terminal (its device link) the way a host opens a COM
// port, raw and exclusively, and carries the bytes both ways; a second
// client is told "Port already in use" and disconnected, as is a client
// while the display is unplugged ("Device open failure: ..."). Unplugging
// the display drops the connection. The modem lines the server notifies
// follow the display's power: DSR, CTS and DCD on while it is switched on,
// all off while it is switched off. The baud rate is set on the
// pseudo-terminal and read back from it, since the display works at the
// rate set there; a rate the system has no name for leaves it as it was,
// and the answer says so. A pseudo-terminal always carries 8 data bits
// without parity: data size, parity and stop size are kept and reported.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "pty_display.h"

namespace polesim {

class Rfc2217Server {
 public:
  // Listens on 127.0.0.1:port (0: a free port the system chooses). Throws
  // std::runtime_error when the port cannot be had.
  Rfc2217Server(PtyDisplay& display, int port);
  ~Rfc2217Server();
  Rfc2217Server(const Rfc2217Server&) = delete;
  Rfc2217Server& operator=(const Rfc2217Server&) = delete;

  int Port() const { return port_; }
  // "rfc2217://127.0.0.1:<port>", what a COM name is mapped to.
  std::string Url() const;
  // The line as the last client left it, in the protocol's values: baud
  // rate (the one on the display's port), data size 5..8, parity 1 none ..
  // 5 space, stop size 1, 2 or 3 (1.5), outbound flow control 1 none,
  // 2 XON/XOFF, 3 hardware.
  struct Line {
    uint32_t baud = 9600;
    uint8_t dataSize = 8;
    uint8_t parity = 1;
    uint8_t stopSize = 1;
    uint8_t flow = 1;
  };
  Line LastLine() const;

 private:
  void Run();

  PtyDisplay& display_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex lineMutex_;
  Line line_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace polesim
