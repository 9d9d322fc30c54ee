// The port object: every byte exchanged with the display passes through it.
// It opens a COM port by number at a given baud rate, writes one byte per
// operation, hands out what the port has received, reports how many received
// bytes are waiting, and samples the modem status lines. There is no receive
// thread: input is taken only when a caller polls for it and reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>

#include "link/displayLink.h"
#include "serial/serial_port.h"
#include "sys/sync.h"

namespace poledrv {

// What the modem lines say: DSR or CTS on, both off, or no reading at all
// because the device went away (hung up, unplugged, replaced).
enum class LineState { On, Off, Gone };

class CCommPort final : public DisplayLink {
 public:
  CCommPort();
  ~CCommPort();
  CCommPort(const CCommPort&) = delete;
  CCommPort& operator=(const CCommPort&) = delete;

  // Opens "\\.\COM<portNumber>" at baudRate, 8 data bits, parity and stop
  // bits as the port has them (a network port: a serial server's port, set
  // and read back there). True at once when already open (the rate is then
  // not applied). On failure *whyNot (when given) says why in words, with
  // what to do about it. With timeoutMs 0 or more, opening a network port
  // (connecting, negotiating) ends within that time; below 0 each of its
  // steps has its own limit.
  bool Open(int portNumber, int baudRate, std::string* whyNot = nullptr, int64_t timeoutMs = -1);
  // Always true.
  bool Close();
  // Writes the bytes in order as one unit against other writers: handed to
  // the tty in one call, the rest after each sign of progress, all within
  // WriteDeadlineMs of the bytes already queued ahead and these. Returns how
  // many the port took: count, or fewer when the line stalled (the display
  // holds flow control, a USB bridge hangs) and the rest was dropped from
  // the first byte that did not go; 0 when closed or count <= 0.
  int Write(const uint8_t* bytes, int count) override;
  // The time one Write may take: kWriteSlackMs plus kWireTimeFactor times
  // the wire time of `bytes` at `rate` bit/s (kBitsPerByte each; a rate of
  // 0 or below counts as kSlowestRate).
  static int64_t WriteDeadlineMs(int64_t bytes, int rate);
  // Sets the line of an open port to baudRate, 8 data bits, as Open does;
  // false when the port is closed or refuses the rate.
  bool SetSpeed(int baudRate);
  // The rate the open port was last set to; 0 while closed.
  int Speed() const { return opened.load() ? rate.load() : 0; }
  // Takes up to limit bytes of those already received; 0 when none wait.
  int Read(uint8_t* buffer, int limit) override;
  int BytesWaiting() override;
  // Polls the input queue up to `polls` times, 1 ms apart; 0 on time-out.
  // With 0 polls the same as BytesWaiting.
  int WaitForBytes(int polls) override;
  // DSR or CTS is on (read once the lines have settled, 80 ms on).
  bool LinesPresent();
  // The same reading, telling a device that went away from one whose lines
  // are off. Without `settle` the lines are read at once: a caller whose
  // port has been open since well before the settling time spent it
  // elsewhere.
  LineState SampleLines(bool settle = true);
  // How long a reading waits for the lines to settle: eight readings 10 ms
  // apart, of which only the last ever decided.
  static constexpr uint32_t kLineSettleMs = 80;
  // The open tty hung up, or the port's path now leads to another device.
  bool DeviceChanged();

  bool IsOpen() const { return opened.load(); }
  // Why the last Open failed, as the COM calls answered (serial_port.h;
  // host::CommLastError() on the opening thread says it in words);
  // ERROR_SUCCESS after one that succeeded.
  host::LONG OpenError() const { return openError.load(); }

 private:
  bool Usable() const { return opened.load() && handle.load() != nullptr; }
  // Input-queue count; 0 when it cannot be read.
  int QueueCount();
  static int QueueCountOf(host::HCOMM h);

  // Applies the rate and 8 data bits to an open handle.
  static host::LONG ApplyLine(host::HCOMM h, int baudRate);

  std::atomic<bool> opened{false};
  std::atomic<int> rate{0};
  std::atomic<host::LONG> openError{host::ERROR_SUCCESS};
  host::Semaphore writeLock{1, 1};
  std::atomic<host::HCOMM> handle{nullptr};
  host::CommIo readOverlapped{};
  host::CommIo writeOverlapped{};
  // Keeps the handle alive under the reading calls while another thread
  // (the status monitor) closes or reopens the port.
  mutable std::shared_mutex handleMutex;
};

}  // namespace poledrv
