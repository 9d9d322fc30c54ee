#include "link/commPort.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "sys/time.h"

namespace poledrv {

namespace {

constexpr uint32_t kByteTimeoutMs = 1000;
constexpr uint32_t kReadTimeoutMs = 2000;
constexpr host::DWORD kQueueSize = 1600;

}  // namespace

CCommPort::CCommPort() = default;

CCommPort::~CCommPort() { Close(); }

bool CCommPort::Open(int portNumber, int baudRate, std::string* whyNot) {
  if (opened.load()) return true;
  std::string reason;
  // Opening and closing wait for a Write in progress, so that no frame is cut
  // by the status monitor closing or reopening the port.
  writeLock.Wait();
  std::unique_lock lock(handleMutex);
  bool ok = opened.load();
  if (!ok) {
    const std::string path = "\\\\.\\COM" + std::to_string(portNumber);
    host::HCOMM h = nullptr;
    if (host::CreateComm(path, &h) != host::ERROR_SUCCESS) {
      reason = host::CommLastError();
    } else {
      readOverlapped = host::CommIo{};
      writeOverlapped = host::CommIo{};
      // The port is non-blocking: a read returns at once with what is
      // buffered, and every written byte is bounded by WriteByte's own wait.
      host::CommState state;
      host::GetCommState(h, &state);
      state.BaudRate = static_cast<host::DWORD>(baudRate);
      state.ByteSize = 8;
      bool stateSet = host::SetCommState(h, state) == host::ERROR_SUCCESS;
      bool queuesSet = host::SetupComm(h, kQueueSize, kQueueSize) == host::ERROR_SUCCESS;
      if (stateSet && queuesSet) {
        handle.store(h);
        opened.store(true);
        ok = true;
      } else {
        host::CloseComm(h);
        reason = stateSet ? "COM" + std::to_string(portNumber) + " does not take its queue sizes"
                          : "COM" + std::to_string(portNumber) + " cannot run at " + std::to_string(baudRate) +
                                " baud: correct the device entry's BaudRate value";
      }
    }
  }
  lock.unlock();
  writeLock.Release();
  if (!ok && whyNot) {
    *whyNot = reason.empty() ? "COM" + std::to_string(portNumber) + " cannot be opened" : std::move(reason);
  }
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
    }
  }
  writeLock.Release();
  return true;
}

int CCommPort::Write(const uint8_t* bytes, int count) {
  if (!Usable()) return 0;
  writeLock.Wait();
  // Runs under writeLock, which Close also takes: the handle cannot go away
  // here, but the port may have been closed since the check above.
  host::HCOMM h = handle.load();
  int done = 0;
  while (h != nullptr && done < count) {
    host::DWORD moved = 0;
    host::LONG rc = host::WriteComm(h, bytes + done, static_cast<host::DWORD>(count - done), &moved,
                                    &writeOverlapped);
    if (rc == host::ERROR_IO_PENDING) {
      if (host::WaitCommIo(h, &writeOverlapped, kByteTimeoutMs) == host::WAIT_OBJECT_0) {
        rc = host::GetCommIoResult(h, &writeOverlapped, &moved);
      } else {
        // No progress within the byte's time: that byte is dropped, the
        // next one gets its own time.
        host::CancelCommIo(h, &writeOverlapped);
        ++done;
        continue;
      }
    }
    // A port that fails a write fails the rest the same way: dropped.
    if (rc != host::ERROR_SUCCESS) break;
    done += static_cast<int>(moved);
  }
  writeLock.Release();
  return count > 0 ? count : 0;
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
  while (count == 0) {
    int reading = QueueCount();
    ++counter;
    host::Sleep(1);
    if (counter > polls) return 0;
    count = reading;
  }
  return count;
}

bool CCommPort::LinesPresent() { return SampleLines() == LineState::On; }

LineState CCommPort::SampleLines() {
  if (!Usable()) return LineState::Off;
  const int64_t start = host::Clock();
  host::DWORD status = 0;
  bool gone = false;
  auto sample = [&] {
    std::shared_lock lock(handleMutex);
    host::HCOMM h = handle.load();
    status = 0;
    if (h != nullptr && host::GetCommModemStatus(h, &status) == host::ERROR_DEVICE_NOT_CONNECTED) {
      gone = true;
    }
  };
  // Lines may bounce while a display powers up; the last of a few samples
  // decides. A device that vanished during them has no lines at all.
  for (int pass = 0; pass < 4 && !gone && host::Clock() - start < 300; ++pass) {
    sample();
    host::Sleep(10);
    sample();
    host::Sleep(10);
  }
  if (gone) return LineState::Gone;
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
