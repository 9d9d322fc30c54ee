// The COM calls: a handle over the transport the port's mapping asks for,
// and the overlapped model on top of it.
#include "serial/serial_port.h"

#include <atomic>
#include <string>
#include <string_view>

#include "serial/comm_failure.h"
#include "serial/serial_namespace.h"
#include "serial/serial_transport.h"

namespace host {

struct CommPort {
  std::unique_ptr<SerialTransport> transport;
  // The dropped input ClearCommError last reported; any thread may call it.
  std::atomic<DWORD> droppedReported{0};
};

namespace {

thread_local std::string lastError;

bool Valid(HCOMM port) { return port != nullptr && port->transport != nullptr; }

Deadline After(uint32_t ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

// Runs the recorded operation until it completes or the deadline passes
// (a deadline already passed: one attempt).
void Attempt(HCOMM port, CommIo* io, Deadline deadline) {
  DWORD moved = 0;
  const LONG rc = io->isRead ? port->transport->Read(io->readBuffer, io->requested, &moved, deadline)
                             : port->transport->Write(io->writeData, io->requested, &moved, deadline);
  if (rc == ERROR_IO_PENDING) return;
  io->pending = false;
  io->transferred = moved;
  io->status = rc;
}

LONG Start(HCOMM port, CommIo* io, DWORD* done) {
  if (done != nullptr) *done = 0;
  if (!Valid(port) || io == nullptr) return ERROR_INVALID_HANDLE;
  if (io->pending) return ERROR_INVALID_PARAMETER;
  io->transferred = 0;
  io->status = ERROR_SUCCESS;
  if (io->requested == 0) return ERROR_SUCCESS;
  io->pending = true;
  Attempt(port, io, std::chrono::steady_clock::now());
  if (io->pending) {
    io->status = ERROR_IO_PENDING;
    return ERROR_IO_PENDING;
  }
  if (done != nullptr) *done = io->transferred;
  return io->status;
}

}  // namespace

void SetCommLastError(std::string text) { lastError = std::move(text); }

std::string CommLastError() { return lastError; }

namespace {

LONG Create(std::string_view name, Deadline limit, HCOMM* port) {
  *port = nullptr;
  lastError.clear();
  ComPortEntry entry;
  const int number = ParseComName(name);
  const LONG found = number == 0 ? ERROR_FILE_NOT_FOUND : LookupComPort(number, &entry);
  if (found != ERROR_SUCCESS || entry.device.empty()) {
    lastError = DescribeMissingMapping(name, number, found, &entry);
    return ERROR_FILE_NOT_FOUND;
  }
  std::unique_ptr<SerialTransport> transport;
  const LONG rc =
      entry.network ? OpenNetworkTransport(entry, limit, &transport) : OpenTtyTransport(entry, &transport);
  if (rc != ERROR_SUCCESS) return rc;
  *port = new CommPort;
  (*port)->transport = std::move(transport);
  return ERROR_SUCCESS;
}

}  // namespace

LONG CreateComm(std::string_view name, HCOMM* port) { return Create(name, Deadline::max(), port); }

LONG CreateCommWithin(std::string_view name, uint32_t timeoutMs, HCOMM* port) {
  return Create(name, After(timeoutMs), port);
}

LONG CloseComm(HCOMM port) {
  if (!Valid(port)) return ERROR_INVALID_HANDLE;
  delete port;
  return ERROR_SUCCESS;
}

LONG GetCommState(HCOMM port, CommState* state) {
  if (!Valid(port)) return ERROR_INVALID_HANDLE;
  return port->transport->GetLine(state);
}

LONG SetCommState(HCOMM port, const CommState& state) {
  if (!Valid(port)) return ERROR_INVALID_HANDLE;
  lastError.clear();
  return port->transport->SetLine(state);
}

LONG SetupComm(HCOMM port, DWORD inQueue, DWORD outQueue) {
  if (!Valid(port)) return ERROR_INVALID_HANDLE;
  constexpr DWORD kLargest = 64 * 1024;
  if (inQueue == 0 || outQueue == 0 || inQueue > kLargest || outQueue > kLargest) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

LONG ClearCommError(HCOMM port, DWORD* errors, ComStat* stat) {
  if (errors != nullptr) *errors = 0;
  if (stat != nullptr) *stat = ComStat{};
  if (!Valid(port)) return ERROR_INVALID_HANDLE;
  ComStat counts;
  const LONG rc = port->transport->Queues(&counts);
  if (rc != ERROR_SUCCESS) return rc;
  if (stat != nullptr) *stat = counts;
  const DWORD reported = port->droppedReported.exchange(counts.cbInDropped);
  if (errors != nullptr && counts.cbInDropped != reported) *errors |= CE_RXOVER;
  return rc;
}

LONG GetCommModemStatus(HCOMM port, DWORD* status) {
  *status = 0;
  if (!Valid(port)) return ERROR_INVALID_HANDLE;
  const LONG rc = port->transport->ModemLines(status);
  if (rc != ERROR_SUCCESS) *status = 0;
  return rc;
}

LONG CheckCommDevice(HCOMM port) {
  if (!Valid(port)) return ERROR_INVALID_HANDLE;
  return port->transport->StillThere();
}

LONG WriteComm(HCOMM port, const uint8_t* data, DWORD count, DWORD* done, CommIo* io) {
  if (io != nullptr && !io->pending) {
    io->isRead = false;
    io->writeData = data;
    io->readBuffer = nullptr;
    io->requested = count;
  }
  return Start(port, io, done);
}

LONG ReadComm(HCOMM port, uint8_t* buffer, DWORD count, DWORD* done, CommIo* io) {
  if (io != nullptr && !io->pending) {
    io->isRead = true;
    io->readBuffer = buffer;
    io->writeData = nullptr;
    io->requested = count;
  }
  return Start(port, io, done);
}

DWORD WaitCommIo(HCOMM port, CommIo* io, uint32_t timeoutMs) {
  if (io == nullptr || !io->pending) return WAIT_OBJECT_0;
  if (!Valid(port)) {
    io->pending = false;
    io->status = ERROR_INVALID_HANDLE;
    return WAIT_OBJECT_0;
  }
  Attempt(port, io, After(timeoutMs));
  return io->pending ? WAIT_TIMEOUT : WAIT_OBJECT_0;
}

LONG GetCommIoResult(HCOMM, const CommIo* io, DWORD* transferred) {
  if (io->pending) return ERROR_IO_INCOMPLETE;
  if (transferred != nullptr) *transferred = io->transferred;
  return io->status;
}

LONG CancelCommIo(HCOMM, CommIo* io) {
  if (io->pending) {
    io->pending = false;
    io->transferred = 0;
    io->status = ERROR_OPERATION_ABORTED;
  }
  return ERROR_SUCCESS;
}

}  // namespace host
