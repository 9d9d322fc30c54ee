// Serial port I/O on COM names. On Windows the name opens the system's port
// with the same settings and the same overlapped model (platform/windows/);
// what follows about ttys is Linux.
//
// "\\.\COM<n>" resolves through the COM namespace (serial_namespace.h) to a
// tty or to a network port. A network port (rfc2217://HOST:PORT, a serial
// port served with Telnet COM port control, or tcp://HOST:PORT, a raw
// socket) behaves as a tty does below: every wait for the server has a
// deadline, and a connection that drops or stops answering is a device that
// went away. A tty is opened raw (no echo, no canonical mode, no input or output
// processing, no software flow control), exclusively (a second open fails,
// also from another process) and non-blocking. Parity, stop bits and hardware
// flow control stay as the driver has them. Exclusivity is kept the ways the
// serial programs of the system honour: the device's UUCP lock files in
// $POLEDRV_LOCK_DIR (default /run/lock), the tty's exclusive mode (TIOCEXCL;
// not on a pseudo-terminal, where the kernel would keep it after a killed
// holder), and an advisory lock on the open tty; a port that another program
// has open, locks or no locks, is not opened. A killed holder leaves nothing
// behind that keeps others out: the kernel drops its lock and exclusive mode,
// and a lock file of a process that has ended is taken over.
//
// I/O follows the overlapped model: an operation that cannot finish at once
// answers ERROR_IO_PENDING and stays recorded in its CommIo until WaitCommIo
// completes it or CancelCommIo drops it. Nothing is transferred behind the
// caller's back: once a wait has timed out and the operation is cancelled, no
// byte moves to or from its buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "registry/registry.h"
#include "sys/sync.h"

namespace host {

constexpr LONG ERROR_SHARING_VIOLATION = 32;
constexpr LONG ERROR_GEN_FAILURE = 31;
constexpr LONG ERROR_OPERATION_ABORTED = 995;
constexpr LONG ERROR_IO_INCOMPLETE = 996;
constexpr LONG ERROR_IO_PENDING = 997;
constexpr LONG ERROR_DEVICE_NOT_CONNECTED = 1167;
// Why a network port could not be opened.
constexpr LONG ERROR_SEM_TIMEOUT = 121;          // the server did not answer in time
constexpr LONG ERROR_NETNAME_DELETED = 64;       // the server closed the connection
constexpr LONG ERROR_BAD_NET_RESP = 58;          // the server broke the protocol
constexpr LONG ERROR_BAD_NET_NAME = 67;          // the host name is not known
constexpr LONG ERROR_CONNECTION_REFUSED = 1225;  // nothing listens on the port
constexpr LONG ERROR_HOST_UNREACHABLE = 1232;    // no route, or no answer to the connect

// Modem status bits of GetCommModemStatus.
constexpr DWORD MS_CTS_ON = 0x0010;
constexpr DWORD MS_DSR_ON = 0x0020;
constexpr DWORD MS_RING_ON = 0x0040;
constexpr DWORD MS_RLSD_ON = 0x0080;

struct CommPort;
using HCOMM = CommPort*;

// Opens a COM port by name ("\\.\COM7" or "COM7"). ERROR_FILE_NOT_FOUND when
// the name has no mapping or its device is missing, ERROR_SHARING_VIOLATION
// when the port is in use (open here or in another process, locked by
// another program), ERROR_ACCESS_DENIED when this user may not open it,
// ERROR_INVALID_HANDLE when the device is not a tty. A network port adds
// ERROR_BAD_NET_NAME, ERROR_CONNECTION_REFUSED, ERROR_HOST_UNREACHABLE (the
// server cannot be reached), ERROR_SEM_TIMEOUT (it did not negotiate or
// answer in time), ERROR_NETNAME_DELETED (it closed the connection, e.g.
// because its device is busy or missing) and ERROR_BAD_NET_RESP (it sent
// what is no Telnet COM port control). CommLastError() tells why in words.
LONG CreateComm(std::string_view name, HCOMM* port);
// The same, with every wait of the opening (connecting to a network port's
// server, its negotiation, its first answers) ending within timeoutMs; a
// step cut short fails as the step does (ERROR_SEM_TIMEOUT,
// ERROR_HOST_UNREACHABLE). A tty opens without waiting either way.
LONG CreateCommWithin(std::string_view name, uint32_t timeoutMs, HCOMM* port);
LONG CloseComm(HCOMM port);

// The reason in words for the last failure of CreateComm, SetCommState or
// CheckCommDevice on this thread, with what to do about it (e.g. "COM5 is
// not mapped to a device: run `serialports scan`", "127.0.0.1:4001:
// connection refused"); empty when it gave none.
std::string CommLastError();

constexpr uint8_t NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
constexpr uint8_t ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

// The part of the line settings callers change; everything else (flow
// control, DTR and RTS) stays as the driver has it.
struct CommState {
  DWORD BaudRate = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = NOPARITY;
  uint8_t StopBits = ONESTOPBIT;
};
LONG GetCommState(HCOMM port, CommState* state);
// ERROR_INVALID_PARAMETER for a rate the port cannot take (0 included), a
// byte size outside 5..8, or a parity or stop setting it cannot do (a tty
// has no 1.5 stop bits). A network port sets them on the server and reads
// them back: a setting the server did not take is ERROR_INVALID_PARAMETER,
// no answer in time ERROR_SEM_TIMEOUT.
LONG SetCommState(HCOMM port, const CommState& state);

// Requests queue sizes. The tty driver keeps its own queues, which hold at
// least this much; sizes of 0 or above 64 KiB are refused.
LONG SetupComm(HCOMM port, DWORD inQueue, DWORD outQueue);

struct ComStat {
  DWORD cbInQue = 0;   // received bytes not yet read
  DWORD cbOutQue = 0;  // bytes written but not yet sent
  // Received bytes dropped since the port was opened because its input
  // queue was full. A network port counts them; on a tty the system's
  // driver drops them unseen, and on Windows the system keeps no count (0).
  DWORD cbInDropped = 0;
};
// ClearCommError's flag of input dropped for want of room.
constexpr DWORD CE_RXOVER = 0x0001;
// Reports the queue counts, and in *errors CE_RXOVER when input was dropped
// since the previous call on the handle; line errors are not tracked.
LONG ClearCommError(HCOMM port, DWORD* errors, ComStat* stat);

// MS_* bits of the lines that are on: from the tty's modem-status ioctl, or,
// for a device without one (a pseudo-terminal), from the port's Signals file
// (words such as "DSR CTS"; also "RING", "DCD"/"RLSD"). Neither gives 0.
// An rfc2217:// port has the lines its server last notified; a tcp:// port
// has none, and reads as DSR and CTS on while it is connected.
// ERROR_DEVICE_NOT_CONNECTED (status 0) when the tty has hung up or the
// connection is lost.
LONG GetCommModemStatus(HCOMM port, DWORD* status);

// ERROR_DEVICE_NOT_CONNECTED when the open tty has hung up (unplugged) or
// its path no longer leads to the device that was opened (a replug, another
// device on the same name), or when a network port's connection dropped or
// its server stopped answering; else ERROR_SUCCESS. Two system calls on a
// tty; on a network port, what arrived is taken in, and a server quiet for
// a while is asked for its baud rate, which it must answer (unless it holds
// the port's output with flow control, which holds the question too).
LONG CheckCommDevice(HCOMM port);

// One outstanding operation. Zero-initialise (CommIo{}) before first use;
// reusable once the operation has completed or been cancelled.
struct CommIo {
  bool pending = false;
  bool isRead = false;
  uint8_t* readBuffer = nullptr;
  const uint8_t* writeData = nullptr;
  DWORD requested = 0;
  DWORD transferred = 0;
  LONG status = ERROR_SUCCESS;
};

// Transfer what the port takes (or holds) now. ERROR_SUCCESS with *done set
// when some bytes moved; ERROR_IO_PENDING when none could; another code on
// failure. done may be null.
LONG WriteComm(HCOMM port, const uint8_t* data, DWORD count, DWORD* done, CommIo* io);
LONG ReadComm(HCOMM port, uint8_t* buffer, DWORD count, DWORD* done, CommIo* io);

// Waits up to timeoutMs for a pending operation to complete: WAIT_OBJECT_0
// when it completed (successfully or not), WAIT_TIMEOUT when it is still
// pending. An operation that is not pending answers WAIT_OBJECT_0 at once.
DWORD WaitCommIo(HCOMM port, CommIo* io, uint32_t timeoutMs);
// The outcome of a completed operation; ERROR_IO_INCOMPLETE while pending.
LONG GetCommIoResult(HCOMM port, const CommIo* io, DWORD* transferred);
// Drops a pending operation; its result becomes ERROR_OPERATION_ABORTED with
// what was transferred so far (always 0 here: nothing moves while pending).
LONG CancelCommIo(HCOMM port, CommIo* io);

}  // namespace host
