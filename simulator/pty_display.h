// A simulated display on a pseudo-terminal, registered as a COM port.
//
// The COM mapping's Device is a link in the simulator's state directory that
// points at the current /dev/pts/N. Unplugging removes the link (so the port
// leaves SERIALCOMM while the mapping stays) and closes the pty, so that a
// host holding the port open reads end-of-file and gets EIO on writes;
// replugging opens a new pty and points the link at it. Switching off writes
// an empty Signals file (neither DSR nor CTS) and the display ignores what it
// receives; switching on writes "DSR CTS" and resets the display.
//
// The mapping also names its owner in the value Simulator ("<pid> <process
// start time>"): a COM number whose mapping belongs to a simulator still
// running is refused, and a simulator removes the mapping when it ends only
// while the mapping is still its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display.h"

namespace polesim {

struct PtyOptions {
  int com = 0;           // COM number to map in the registry; 0 = none
  std::string usbId;     // "vvvv_pppp", optional
  std::string instance;  // USB instance name, optional (needs usbId)
  std::string stateDir;  // empty: a new directory under $TMPDIR, removed at the end
  std::string linkName;  // name of the device link; default "ttyPOLESIM<com>"
  bool powered = true;
  std::string logPath;   // every byte received is appended here as LogText lines; empty: none
};

class PtyDisplay {
 public:
  // Throws std::runtime_error when the pty, the state files or the COM
  // mapping cannot be made.
  explicit PtyDisplay(Settings settings, PtyOptions options = {});
  ~PtyDisplay();
  PtyDisplay(const PtyDisplay&) = delete;
  PtyDisplay& operator=(const PtyDisplay&) = delete;

  std::string DevicePath() const { return linkPath_; }  // stable across replugging
  std::string PtyPath() const;                          // empty while unplugged
  std::string SignalsPath() const { return signalsPath_; }
  std::string ComName() const;  // "COM7"; empty without a mapping

  void PowerOff();
  void PowerOn();
  bool Powered() const;
  void Unplug();
  void Replug();
  bool Plugged() const;

  // The display under the simulator's lock (the reader thread feeds it).
  template <class F>
  auto Inspect(F&& f) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(static_cast<const Display&>(display_));
  }
  template <class F>
  auto Change(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(display_);
  }

  // Snapshots.
  std::string Render() const;
  std::string RowText(int row) const;
  Cell At(int row, int column) const;
  // Every byte received so far, counted; the recent ones kept in memory
  // (see Display::Log), all of them in PtyOptions::logPath when asked for.
  size_t BytesReceived() const;
  Bytes Received(size_t from = 0) const;  // the kept bytes from absolute index `from`
  std::vector<LoggedByte> Log() const;    // the kept bytes
  Bytes FirmwareImage() const;

  // Waits in real time with generous bounds; false on time-out.
  bool WaitForBytes(size_t total, int timeoutMs = 10000) const;
  // Until nothing has arrived for quietMs.
  bool WaitIdle(int quietMs = 100, int timeoutMs = 10000) const;
  bool WaitUntil(const std::function<bool(const Display&)>& done, int timeoutMs = 10000) const;
  // Until the display has taken in every byte written to the pseudo-terminal
  // before the call (at once while unplugged).
  bool WaitTakenIn(int timeoutMs = 10000) const;

  // Called on the reader thread, without the lock, after a change of the screen.
  void OnChange(std::function<void()> callback);

 private:
  void ReleaseMapping();
  void Run();
  bool OpenPty();  // with ioMutex_ held
  void ClosePty();
  void SwitchPower(bool on);
  void WriteSignals(bool on);
  void Send(const Bytes& bytes);  // with ioMutex_ held
  int64_t NowUs() const;

  PtyOptions options_;
  std::string stateDir_;
  bool ownStateDir_ = false;
  std::string linkPath_;
  std::string signalsPath_;
  std::string ptyPath_;
  bool mapped_ = false;
  std::string owner_;  // this process as the Simulator value names it

  mutable std::mutex ioMutex_;  // the pty master; taken before mutex_
  int master_ = -1;

  mutable std::mutex mutex_;  // the display and its observers
  mutable std::condition_variable changed_;
  Display display_;
  int64_t lastByteUs_ = 0;
  std::function<void()> onChange_;

  int64_t startUs_ = 0;
  FILE* logFile_ = nullptr;  // written by the reader thread only
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace polesim
