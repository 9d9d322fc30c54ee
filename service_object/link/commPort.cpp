// The port object: every byte exchanged with a claimed display, and the
// modem lines the status monitor samples, pass through it. Writes are
// bounded by a deadline that grows with what they send, so that a stalled
// line never holds a caller (or the port's other writers) for long.
#include "link/commPort.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "sys/time.h"

namespace poledrv {

namespace {

constexpr uint32_t kReadTimeoutMs = 2000;
constexpr host::DWORD kQueueSize = 1600;
// A write's deadline: a display may hold the line for a moment while it
// works (a clear, a table switch), and bytes take their wire time, which
// the deadline leaves room for several times over (a start bit, 8 data
// bits and a stop bit per byte; parity or a second stop bit stay within
// the factor).
constexpr int64_t kWriteSlackMs = 1000;
constexpr int64_t kWireTimeFactor = 3;
constexpr int64_t kBitsPerByte = 10;
constexpr int kSlowestRate = 1200;

}  // namespace

int64_t CCommPort::WriteDeadlineMs(int64_t bytes, int rate) {
  const int64_t bitsPerSecond = rate > 0 ? rate : kSlowestRate;
  const int64_t wireMs = std::max<int64_t>(bytes, 0) * kBitsPerByte * 1000 / bitsPerSecond;
  return kWriteSlackMs + kWireTimeFactor * wireMs;
}

CCommPort::CCommPort() = default;

CCommPort::~CCommPort() { Close(); }

bool CCommPort::Open(int portNumber, int baudRate, std::string* whyNot, int64_t timeoutMs) {
  if (opened.load()) return true;
  // The port is made ready before writers are held up: opening a network
  // port connects and negotiates, which may take seconds while its server
  // is unreachable, and the status monitor tries that on every pass.
  const std::string path = "\\\\.\\COM" + std::to_string(portNumber);
  const std::string com = "COM" + std::to_string(portNumber);
  std::string reason;
  host::HCOMM h = nullptr;
  constexpr int64_t kLongestTimeoutMs = UINT32_MAX;
  host::LONG rc = timeoutMs < 0 ? host::CreateComm(path, &h)
                                : host::CreateCommWithin(path, static_cast<uint32_t>(std::min(timeoutMs, kLongestTimeoutMs)), &h);
  if (rc != host::ERROR_SUCCESS) {
    reason = host::CommLastError();
  } else {
    // The port is non-blocking: a read returns at once with what is
    // buffered, and every write is bounded by its deadline.
    rc = ApplyLine(h, baudRate);
    if (rc != host::ERROR_SUCCESS) {
      reason = host::CommLastError();
      if (reason.empty()) {
        reason = com + " cannot run at " + std::to_string(baudRate) +
                 " baud: correct the device entry's BaudRate value";
      }
    } else {
      rc = host::SetupComm(h, kQueueSize, kQueueSize);
      if (rc != host::ERROR_SUCCESS) reason = com + " does not take its queue sizes";
    }
    if (rc != host::ERROR_SUCCESS) {
      host::CloseComm(h);
      h = nullptr;
    }
  }
  if (h == nullptr) {
    // Another thread may have opened it meanwhile (a tty then refuses a
    // second open).
    if (opened.load()) return true;
    openError.store(rc);
    if (whyNot) *whyNot = reason.empty() ? com + " cannot be opened" : std::move(reason);
    return false;
  }
  openError.store(host::ERROR_SUCCESS);
  // Putting the handle in place waits for a Write in progress, so that no
  // frame is cut by the status monitor closing or reopening the port.
  writeLock.Wait();
  std::unique_lock lock(handleMutex);
  const bool first = !opened.load();
  if (first) {
    readOverlapped = host::CommIo{};
    writeOverlapped = host::CommIo{};
    handle.store(h);
    rate.store(baudRate);
    opened.store(true);
  }
  lock.unlock();
  writeLock.Release();
  if (!first) host::CloseComm(h);
  return true;
}

host::LONG CCommPort::ApplyLine(host::HCOMM h, int baudRate) {
  host::CommState state;
  host::GetCommState(h, &state);
  state.BaudRate = static_cast<host::DWORD>(baudRate);
  state.ByteSize = 8;
  return host::SetCommState(h, state);
}

bool CCommPort::SetSpeed(int baudRate) {
  if (!Usable()) return false;
  // Between writes, so that no byte goes out half at one rate.
  writeLock.Wait();
  bool ok = false;
  {
    std::unique_lock lock(handleMutex);
    host::HCOMM h = handle.load();
    if (h != nullptr && baudRate > 0 && ApplyLine(h, baudRate) == host::ERROR_SUCCESS) {
      rate.store(baudRate);
      ok = true;
    }
  }
  writeLock.Release();
  return ok;
}

bool CCommPort::Close() {
  writeLock.Wait();
  {
    std::unique_lock lock(handleMutex);
    if (opened.load()) {
      host::CloseComm(handle.load());
      handle.store(nullptr);
      opened.store(false);
      rate.store(0);
    }
  }
  writeLock.Release();
  return true;
}

int CCommPort::Write(const uint8_t* bytes, int count) {
  if (!Usable() || count <= 0) return 0;
  writeLock.Wait();
  // Runs under writeLock, which Close also takes: the handle cannot go away
  // here, but the port may have been closed since the check above.
  host::HCOMM h = handle.load();
  int done = 0;
  if (h != nullptr) {
    // Bytes still queued from earlier writes go out first.
    host::DWORD errors = 0;
    host::ComStat stat;
    host::ClearCommError(h, &errors, &stat);
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline =
        SteadyClock::now() + std::chrono::milliseconds(WriteDeadlineMs(int64_t{stat.cbOutQue} + count, rate.load()));
    while (done < count) {
      host::DWORD moved = 0;
      host::LONG rc = host::WriteComm(h, bytes + done, static_cast<host::DWORD>(count - done), &moved,
                                      &writeOverlapped);
      if (rc == host::ERROR_IO_PENDING) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        const auto wait = static_cast<uint32_t>(std::max<int64_t>(left.count(), 0));
        if (host::WaitCommIo(h, &writeOverlapped, wait) != host::WAIT_OBJECT_0) {
          // The line stalled: what did not go out by now is dropped from
          // its first byte on (the rest of a command would be garbage to
          // the display), and the caller learns how far it got.
          host::CancelCommIo(h, &writeOverlapped);
          break;
        }
        rc = host::GetCommIoResult(h, &writeOverlapped, &moved);
      }
      // A port that fails a write fails the rest the same way.
      if (rc != host::ERROR_SUCCESS) break;
      done += static_cast<int>(moved);
      if (moved == 0 && SteadyClock::now() >= deadline) break;
    }
  }
  writeLock.Release();
  return done;
}

int CCommPort::QueueCount() {
  std::shared_lock lock(handleMutex);
  return QueueCountOf(handle.load());
}

int CCommPort::QueueCountOf(host::HCOMM h) {
  if (h == nullptr) return 0;
  // Also clears any error state of the port; its flags are not looked at.
  host::DWORD errors = 0;
  host::ComStat stat;
  host::ClearCommError(h, &errors, &stat);
  return static_cast<int>(std::min<host::DWORD>(stat.cbInQue, INT32_MAX));
}

int CCommPort::Read(uint8_t* buffer, int limit) {
  if (!Usable()) return 0;
  std::shared_lock lock(handleMutex);
  host::HCOMM h = handle.load();
  const int queued = QueueCountOf(h);
  if (queued == 0 || limit <= 0) return 0;
  const host::DWORD n = static_cast<host::DWORD>(std::min(limit, queued));
  host::DWORD got = 0;
  host::LONG rc = host::ReadComm(h, buffer, n, &got, &readOverlapped);
  if (rc == host::ERROR_SUCCESS) return static_cast<int>(got);
  if (rc != host::ERROR_IO_PENDING) return 0;
  if (host::WaitCommIo(h, &readOverlapped, kReadTimeoutMs) != host::WAIT_OBJECT_0) {
    host::CancelCommIo(h, &readOverlapped);
  }
  // What actually arrived, also when the read completed with fewer bytes
  // than asked for.
  got = 0;
  host::GetCommIoResult(h, &readOverlapped, &got);
  return static_cast<int>(got);
}

int CCommPort::BytesWaiting() {
  if (!Usable()) return 0;
  return QueueCount();
}

int CCommPort::WaitForBytes(int polls) {
  if (!Usable()) return 0;
  int count = QueueCount();
  if (polls == 0) return count;
  int counter = 0;
  // The window is the polls' nominal length, however late each wakes.
  host::SleepSchedule schedule;
  while (count == 0) {
    int reading = QueueCount();
    ++counter;
    schedule.Sleep(1);
    if (counter > polls) return 0;
    count = reading;
  }
  return count;
}

bool CCommPort::LinesPresent() { return SampleLines() == LineState::On; }

LineState CCommPort::SampleLines(bool settle) {
  if (!Usable()) return LineState::Off;
  // Lines may bounce while a display powers up, so they are read once they
  // have had the settling time. Only that last reading ever decided: the
  // readings before it changed no outcome and cost a wake-up each. A device
  // that vanished meanwhile reads as gone then too.
  if (settle) host::Sleep(kLineSettleMs);
  std::shared_lock lock(handleMutex);
  host::HCOMM h = handle.load();
  host::DWORD status = 0;
  if (h != nullptr && host::GetCommModemStatus(h, &status) == host::ERROR_DEVICE_NOT_CONNECTED) {
    return LineState::Gone;
  }
  if (status & host::MS_DSR_ON) return LineState::On;
  return (status & host::MS_CTS_ON) != 0 ? LineState::On : LineState::Off;
}

bool CCommPort::DeviceChanged() {
  if (!Usable()) return false;
  std::shared_lock lock(handleMutex);
  host::HCOMM h = handle.load();
  return h != nullptr && host::CheckCommDevice(h) == host::ERROR_DEVICE_NOT_CONNECTED;
}

}  // namespace poledrv
