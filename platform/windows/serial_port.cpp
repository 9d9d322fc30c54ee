// Serial ports on Windows: the system's comm API on "\\.\COM<n>", opened
// for overlapped I/O. Each CommIo of the host layer gets an OVERLAPPED
// record and a manual-reset event of its own, kept with the port while the
// port is open; the waits and their deadlines are the callers', as on Linux.
//
// The port is opened as the host layer promises everywhere: binary, no
// software flow control, no character replaced or dropped; parity, stop
// bits and hardware flow control stay as the driver has them. Reads return
// at once with what has arrived; a write that the driver cannot finish ends
// after kWriteTotalMs at the latest.
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "comm_ports.h"
#include "serial/serial_port.h"
#include "sys/text.h"
#include "win32.h"

namespace host {

namespace {

// The driver's own bound for one write; the callers wait less (1000 ms per
// byte) and cancel.
constexpr DWORD kWriteTotalMs = 5000;
// Queue sizes the host layer accepts, as on Linux.
constexpr DWORD kMaxQueue = 64 * 1024;

// The system's record of one operation of a CommIo.
struct Operation {
  CommIo* io = nullptr;
  OVERLAPPED overlapped{};
  HANDLE event = nullptr;
};

}  // namespace

struct CommPort {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::mutex mutex;  // guards operations; each record is used by one thread at a time
  std::vector<std::unique_ptr<Operation>> operations;

  // The record of io, made on its first use; null when no event can be had.
  Operation* RecordOf(CommIo* io) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& op : operations) {
      if (op->io == io) return op.get();
    }
    auto op = std::make_unique<Operation>();
    op->io = io;
    op->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!op->event) return nullptr;
    operations.push_back(std::move(op));
    return operations.back().get();
  }
};

namespace {

// "COM7", "\\.\COM7": the device path the system opens.
std::wstring DevicePath(std::string_view name) {
  const std::string text(name);
  if (text.rfind("\\\\.\\", 0) == 0) return win32::WideFromUtf8(text);
  return win32::WideFromUtf8("\\\\.\\" + text);
}

// Settles a completed operation into its CommIo. A write that ended with
// nothing sent (the driver's bound ran out) is a failure, not progress.
void Settle(HANDLE handle, Operation& op) {
  ::DWORD moved = 0;
  const BOOL ok = GetOverlappedResult(handle, &op.overlapped, &moved, FALSE);
  CommIo& io = *op.io;
  io.pending = false;
  io.transferred = moved;
  io.status = ok ? ERROR_SUCCESS : static_cast<LONG>(GetLastError());
  if (ok && !io.isRead && moved == 0 && io.requested > 0) io.status = ERROR_TIMEOUT;
}

LONG Start(HCOMM port, bool read, uint8_t* buffer, const uint8_t* data, DWORD count, DWORD* done,
           CommIo* io) {
  if (!port || !io) return ERROR_INVALID_HANDLE;
  if (io->pending) return ERROR_INVALID_PARAMETER;  // its last operation is still running
  Operation* op = port->RecordOf(io);
  if (!op) return ERROR_NOT_ENOUGH_MEMORY;
  *io = CommIo{};
  io->isRead = read;
  io->readBuffer = buffer;
  io->writeData = data;
  io->requested = count;
  op->overlapped = OVERLAPPED{};
  op->overlapped.hEvent = op->event;
  ResetEvent(op->event);
  ::DWORD moved = 0;
  const BOOL ok = read ? ReadFile(port->handle, buffer, count, &moved, &op->overlapped)
                       : WriteFile(port->handle, data, count, &moved, &op->overlapped);
  if (!ok) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      io->pending = true;
      io->status = ERROR_IO_PENDING;
      return ERROR_IO_PENDING;
    }
    io->status = static_cast<LONG>(error);
    return io->status;
  }
  Settle(port->handle, *op);
  if (done) *done = io->transferred;
  return io->status;
}

Operation* Find(HCOMM port, const CommIo* io) {
  std::lock_guard<std::mutex> lock(port->mutex);
  for (auto& op : port->operations) {
    if (op->io == io) return op.get();
  }
  return nullptr;
}

thread_local std::string lastError;

}  // namespace

std::string CommLastError() { return lastError; }

LONG CreateComm(std::string_view name, HCOMM* port) {
  if (!port) return ERROR_INVALID_PARAMETER;
  *port = nullptr;
  lastError.clear();
  HANDLE handle = CreateFileW(DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const std::string com = win32::ComName(name);
    lastError = win32::DescribeOpenError(com, error, win32::ListedDevice(com));
    // The system refuses a port another handle has open with "access
    // denied"; callers tell a port in use from others by the sharing code.
    return error == ERROR_ACCESS_DENIED ? ERROR_SHARING_VIOLATION : static_cast<LONG>(error);
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(handle, &dcb)) {
    CloseHandle(handle);
    lastError = win32::DescribeNoSerialPort(win32::ComName(name));
    return ERROR_INVALID_HANDLE;  // no serial port behind the name
  }
  dcb.fBinary = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutConstant = kWriteTotalMs;
  if (!::SetCommState(handle, &dcb) || !SetCommTimeouts(handle, &timeouts)) {
    const LONG error = static_cast<LONG>(GetLastError());
    CloseHandle(handle);
    return error;
  }
  auto* opened = new (std::nothrow) CommPort;
  if (!opened) {
    CloseHandle(handle);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  opened->handle = handle;
  *port = opened;
  return ERROR_SUCCESS;
}

// The system's ports open without waiting.
LONG CreateCommWithin(std::string_view name, uint32_t, HCOMM* port) { return CreateComm(name, port); }

LONG CloseComm(HCOMM port) {
  if (!port) return ERROR_INVALID_HANDLE;
  // Nothing may land in a caller's buffer once the port is closed.
  for (auto& op : port->operations) {
    if (op->io && op->io->pending) CancelCommIo(port, op->io);
  }
  for (auto& op : port->operations) CloseHandle(op->event);
  CloseHandle(port->handle);
  delete port;
  return ERROR_SUCCESS;
}

LONG GetCommState(HCOMM port, CommState* state) {
  if (!port || !state) return ERROR_INVALID_PARAMETER;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port->handle, &dcb)) return static_cast<LONG>(GetLastError());
  state->BaudRate = dcb.BaudRate;
  state->ByteSize = dcb.ByteSize;
  state->Parity = dcb.Parity;  // the host's codes are the system's
  state->StopBits = dcb.StopBits;
  return ERROR_SUCCESS;
}

LONG SetCommState(HCOMM port, const CommState& state) {
  if (!port) return ERROR_INVALID_HANDLE;
  lastError.clear();
  if (state.BaudRate == 0 || state.ByteSize < 5 || state.ByteSize > 8 || state.Parity > SPACEPARITY ||
      state.StopBits > TWOSTOPBITS) {
    return ERROR_INVALID_PARAMETER;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port->handle, &dcb)) return static_cast<LONG>(GetLastError());
  dcb.BaudRate = state.BaudRate;
  dcb.ByteSize = state.ByteSize;
  dcb.Parity = state.Parity;
  dcb.fParity = state.Parity != NOPARITY;
  dcb.StopBits = state.StopBits;
  if (!::SetCommState(port->handle, &dcb)) return static_cast<LONG>(GetLastError());
  return ERROR_SUCCESS;
}

LONG SetupComm(HCOMM port, DWORD inQueue, DWORD outQueue) {
  if (!port) return ERROR_INVALID_HANDLE;
  if (inQueue == 0 || outQueue == 0 || inQueue > kMaxQueue || outQueue > kMaxQueue) {
    return ERROR_INVALID_PARAMETER;
  }
  if (!::SetupComm(port->handle, inQueue, outQueue)) return static_cast<LONG>(GetLastError());
  return ERROR_SUCCESS;
}

LONG ClearCommError(HCOMM port, DWORD* errors, ComStat* stat) {
  if (!port) return ERROR_INVALID_HANDLE;
  ::DWORD flags = 0;
  COMSTAT status{};
  if (!::ClearCommError(port->handle, &flags, &status)) return static_cast<LONG>(GetLastError());
  if (errors) *errors = flags;
  if (stat) {
    stat->cbInQue = status.cbInQue;
    stat->cbOutQue = status.cbOutQue;
  }
  return ERROR_SUCCESS;
}

LONG GetCommModemStatus(HCOMM port, DWORD* status) {
  if (!port || !status) return ERROR_INVALID_PARAMETER;
  *status = 0;
  ::DWORD lines = 0;
  if (::GetCommModemStatus(port->handle, &lines)) {
    *status = lines;
    return ERROR_SUCCESS;
  }
  const LONG error = static_cast<LONG>(GetLastError());
  // A port whose lines cannot be read (a pseudo-terminal under Wine) is not
  // gone while the rest of it still answers.
  return CheckCommDevice(port) == ERROR_SUCCESS ? error : ERROR_DEVICE_NOT_CONNECTED;
}

LONG CheckCommDevice(HCOMM port) {
  if (!port) return ERROR_INVALID_HANDLE;
  ::DWORD flags = 0;
  COMSTAT status{};
  // The driver of an unplugged device fails every request on the handle.
  return ::ClearCommError(port->handle, &flags, &status) ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}

LONG WriteComm(HCOMM port, const uint8_t* data, DWORD count, DWORD* done, CommIo* io) {
  return Start(port, false, nullptr, data, count, done, io);
}

LONG ReadComm(HCOMM port, uint8_t* buffer, DWORD count, DWORD* done, CommIo* io) {
  return Start(port, true, buffer, nullptr, count, done, io);
}

DWORD WaitCommIo(HCOMM port, CommIo* io, uint32_t timeoutMs) {
  if (!port || !io || !io->pending) return WAIT_OBJECT_0;
  Operation* op = Find(port, io);
  if (!op) return WAIT_OBJECT_0;
  if (WaitForSingleObject(op->event, timeoutMs) != WAIT_OBJECT_0) return WAIT_TIMEOUT;
  Settle(port->handle, *op);
  return WAIT_OBJECT_0;
}

LONG GetCommIoResult(HCOMM port, const CommIo* io, DWORD* transferred) {
  if (!port || !io) return ERROR_INVALID_PARAMETER;
  if (io->pending) {
    Operation* op = Find(port, io);
    if (!op || !HasOverlappedIoCompleted(&op->overlapped)) return ERROR_IO_INCOMPLETE;
    Settle(port->handle, *op);
  }
  if (transferred) *transferred = io->transferred;
  return io->status;
}

LONG CancelCommIo(HCOMM port, CommIo* io) {
  if (!port || !io) return ERROR_INVALID_PARAMETER;
  if (!io->pending) return ERROR_SUCCESS;
  Operation* op = Find(port, io);
  if (!op) return ERROR_INVALID_PARAMETER;
  CancelIoEx(port->handle, &op->overlapped);
  // The record and the caller's buffer are free only once the system has
  // finished with them: this waits for the cancelled operation to end.
  ::DWORD moved = 0;
  const BOOL ok = GetOverlappedResult(port->handle, &op->overlapped, &moved, TRUE);
  io->pending = false;
  io->transferred = moved;
  io->status = ok ? ERROR_SUCCESS : ERROR_OPERATION_ABORTED;
  return ERROR_SUCCESS;
}

}  // namespace host
