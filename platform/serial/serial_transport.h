// What one kind of serial port does under the COM calls of serial_port.h:
// a tty, or a network port (RFC 2217 or a raw TCP socket). The COM calls
// keep the overlapped model and the handle; a transport only moves bytes,
// sets the line and answers for the device. Which one a COM name gets is
// decided by its mapping's Device text (serial_namespace.h).
//
// Internal to the host layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace host {

struct ComPortEntry;

using Deadline = std::chrono::steady_clock::time_point;

// What is left of deadline in whole milliseconds, for poll(): 0 once it has
// passed, at most ten minutes (a longer wait polls again).
inline int MillisecondsLeft(Deadline deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left < 600'000 ? left : 600'000);
}

class SerialTransport {
 public:
  virtual ~SerialTransport() = default;

  // The line settings in force, and setting them (every field of CommState;
  // ERROR_INVALID_PARAMETER when the port does not take them).
  virtual LONG GetLine(CommState* state) = 0;
  virtual LONG SetLine(const CommState& state) = 0;

  // Writes until all `count` bytes are taken or `deadline` has passed; a
  // deadline already passed makes one attempt. ERROR_SUCCESS with *done > 0
  // when some bytes were taken, ERROR_IO_PENDING when none could be, another
  // code when the port failed.
  virtual LONG Write(const uint8_t* data, DWORD count, DWORD* done, Deadline deadline) = 0;
  // Takes up to `count` received bytes, waiting until at least one is there
  // or `deadline` has passed; results as for Write.
  virtual LONG Read(uint8_t* buffer, DWORD count, DWORD* done, Deadline deadline) = 0;
  // Bytes received and not yet read, bytes written and not yet sent, and
  // received bytes dropped for want of room where the transport counts them.
  virtual LONG Queues(ComStat* stat) = 0;
  // MS_* bits of the modem lines that are on; ERROR_DEVICE_NOT_CONNECTED
  // when the device is gone.
  virtual LONG ModemLines(DWORD* status) = 0;
  // ERROR_DEVICE_NOT_CONNECTED when the device went away (a tty hung up or
  // replaced, a connection dropped or no longer answered).
  virtual LONG StillThere() = 0;
};

// The mapped tty of entry, opened raw and exclusively. The error codes of
// CreateComm.
LONG OpenTtyTransport(const ComPortEntry& entry, std::unique_ptr<SerialTransport>* transport);

// Connects to the network port that entry's Device names and, for
// rfc2217://, negotiates COM port control. Every step has a deadline of its
// own, and none goes past `limit` (Deadline::max(): none).
LONG OpenNetworkTransport(const ComPortEntry& entry, Deadline limit, std::unique_ptr<SerialTransport>* transport);

// The reason in words for the last failure of the COM calls on this thread,
// as CommLastError() hands it out.
void SetCommLastError(std::string text);

}  // namespace host
