#include "serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include "serial/comm_failure.h"
#include "serial/serial_namespace.h"

namespace host {

struct CommPort {
  int fd = -1;
  std::string signalsFile;
  std::string device;  // the path it was opened by
  dev_t node = 0;      // the device number it was opened on
  // The Signals file as last read: it is replaced whole when it changes,
  // so one stat tells whether the words must be read again.
  struct stat signalsStat {};
  bool signalsKnown = false;
  DWORD signals = 0;
};

namespace {

struct Speed {
  DWORD rate;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},
    {150, B150},       {200, B200},       {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedCode(DWORD rate, speed_t* code) {
  for (const Speed& s : kSpeeds) {
    if (s.rate == rate) {
      *code = s.code;
      return true;
    }
  }
  return false;
}

DWORD SpeedRate(speed_t code) {
  for (const Speed& s : kSpeeds) {
    if (s.code == code) return s.rate;
  }
  return 0;
}

LONG FromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

bool Valid(HCOMM port) { return port != nullptr && port->fd >= 0; }

// Raw bytes both ways, as a Windows port carries them: no line editing, echo,
// signals, CR/NL translation, stripping, software flow control or output
// processing. Parity, stop bits and hardware flow control are left alone;
// the receiver is on and modem control lines do not hang the port up.
void MakeRaw(termios* t) {
  t->c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t->c_oflag &= ~OPOST;
  t->c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t->c_cflag &= ~CSIZE;
  t->c_cflag |= CS8 | CREAD | CLOCAL;
  t->c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when nothing is there
  t->c_cc[VTIME] = 0;
}

// The modem signals named in a Signals file's words.
DWORD SignalsFromText(std::string_view text) {
  DWORD status = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    std::string word;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
    }
    if (word == "CTS") status |= MS_CTS_ON;
    else if (word == "DSR") status |= MS_DSR_ON;
    else if (word == "RING" || word == "RI") status |= MS_RING_ON;
    else if (word == "DCD" || word == "RLSD" || word == "CD") status |= MS_RLSD_ON;
  }
  return status;
}

bool SameStat(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The port's Signals file, read again only when it was replaced or changed.
DWORD SignalsOf(CommPort* port) {
  if (port->signalsFile.empty()) return 0;
  struct stat st {};
  if (::stat(port->signalsFile.c_str(), &st) != 0) {
    port->signalsKnown = false;
    return 0;
  }
  // A file rewritten in place within one tick of the file system's clock
  // keeps its time stamp: only a settled one is trusted to be unchanged.
  constexpr time_t kSettledSeconds = 2;
  if (port->signalsKnown && SameStat(st, port->signalsStat) &&
      std::time(nullptr) - st.st_mtim.tv_sec >= kSettledSeconds) {
    return port->signals;
  }
  // A few words; more than this is no Signals file.
  constexpr size_t kSignalsLimit = 4096;
  char text[kSignalsLimit];
  size_t got = 0;
  const int fd = ::open(port->signalsFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  for (;;) {
    const ssize_t n = ::read(fd, text + got, sizeof text - got);
    if (n > 0 && (got += static_cast<size_t>(n)) < sizeof text) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  port->signals = SignalsFromText(std::string_view(text, got));
  port->signalsStat = st;
  port->signalsKnown = true;
  return port->signals;
}

// The tty reports a hang-up: its device went away under the open file.
bool HungUp(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// One attempt at the recorded operation; false when the port would block.
bool Attempt(HCOMM port, CommIo* io) {
  for (;;) {
    ssize_t n = io->isRead ? ::read(port->fd, io->readBuffer, io->requested)
                           : ::write(port->fd, io->writeData, io->requested);
    if (n >= 0) {
      io->transferred = static_cast<DWORD>(n);
      io->status = ERROR_SUCCESS;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    io->transferred = 0;
    io->status = FromErrno(errno);
    return true;
  }
}

LONG Start(HCOMM port, CommIo* io, DWORD* done) {
  if (done != nullptr) *done = 0;
  if (!Valid(port) || io == nullptr) return ERROR_INVALID_HANDLE;
  if (io->pending) return ERROR_INVALID_PARAMETER;
  if (io->requested == 0) {
    io->transferred = 0;
    io->status = ERROR_SUCCESS;
    return ERROR_SUCCESS;
  }
  if (!Attempt(port, io)) {
    io->pending = true;
    io->transferred = 0;
    io->status = ERROR_IO_PENDING;
    return ERROR_IO_PENDING;
  }
  if (done != nullptr) *done = io->transferred;
  return io->status;
}

}  // namespace

namespace {

thread_local std::string lastError;

}  // namespace

std::string CommLastError() { return lastError; }

LONG CreateComm(std::string_view name, HCOMM* port) {
  *port = nullptr;
  lastError.clear();
  ComPortEntry entry;
  int number = ParseComName(name);
  const LONG found = number == 0 ? ERROR_FILE_NOT_FOUND : LookupComPort(number, &entry);
  if (found != ERROR_SUCCESS || entry.device.empty()) {
    lastError = DescribeMissingMapping(name, number, found, &entry);
    return ERROR_FILE_NOT_FOUND;
  }
  int fd = ::open(entry.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    lastError = DescribeOpenError(number, entry.device, error);
    return FromErrno(error);
  }
  if (!::isatty(fd)) {
    ::close(fd);
    lastError = entry.device + " (COM" + std::to_string(number) + ") is not a serial device: map the display's tty";
    return ERROR_INVALID_HANDLE;
  }
  // The lock keeps every other open of the port out, here and in other
  // processes, and ends with its holder. TIOCEXCL is not used: it stays on
  // the tty when the holder is killed, and then shuts out every
  // unprivileged process for good.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    lastError = DescribeLockedPort(number, entry.device);
    return ERROR_ACCESS_DENIED;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    LONG rc = FromErrno(errno);
    ::close(fd);
    return rc;
  }
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    LONG rc = FromErrno(errno);
    ::close(fd);
    return rc;
  }
  MakeRaw(&t);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    LONG rc = FromErrno(errno);
    ::close(fd);
    return rc;
  }
  auto* opened_port = new CommPort;
  opened_port->fd = fd;
  opened_port->signalsFile = entry.signalsFile;
  opened_port->device = entry.device;
  opened_port->node = opened.st_rdev;
  *port = opened_port;
  return ERROR_SUCCESS;
}

LONG CloseComm(HCOMM port) {
  if (!Valid(port)) return ERROR_INVALID_HANDLE;
  ::close(port->fd);
  delete port;
  return ERROR_SUCCESS;
}

LONG GetCommState(HCOMM port, CommState* state) {
  if (!Valid(port)) return ERROR_INVALID_HANDLE;
  termios t{};
  if (::tcgetattr(port->fd, &t) != 0) return FromErrno(errno);
  state->BaudRate = SpeedRate(::cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: state->ByteSize = 5; break;
    case CS6: state->ByteSize = 6; break;
    case CS7: state->ByteSize = 7; break;
    default: state->ByteSize = 8; break;
  }
  return ERROR_SUCCESS;
}

LONG SetCommState(HCOMM port, const CommState& state) {
  if (!Valid(port)) return ERROR_INVALID_HANDLE;
  speed_t code;
  if (!SpeedCode(state.BaudRate, &code)) return ERROR_INVALID_PARAMETER;
  constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  if (state.ByteSize < 5 || state.ByteSize > 8) return ERROR_INVALID_PARAMETER;
  termios t{};
  if (::tcgetattr(port->fd, &t) != 0) return FromErrno(errno);
  ::cfsetispeed(&t, code);
  ::cfsetospeed(&t, code);
  t.c_cflag = (t.c_cflag & ~CSIZE) | sizes[state.ByteSize - 5];
  if (::tcsetattr(port->fd, TCSANOW, &t) != 0) return FromErrno(errno);
  // tcsetattr succeeds when any part was taken; a driver that could not do
  // the speed leaves another one in place.
  termios check{};
  if (::tcgetattr(port->fd, &check) != 0) return FromErrno(errno);
  if (::cfgetospeed(&check) != code) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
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
  int in = 0;
  int out = 0;
  if (::ioctl(port->fd, FIONREAD, &in) != 0) return FromErrno(errno);
  if (::ioctl(port->fd, TIOCOUTQ, &out) != 0) out = 0;
  if (stat != nullptr) {
    stat->cbInQue = static_cast<DWORD>(in < 0 ? 0 : in);
    stat->cbOutQue = static_cast<DWORD>(out < 0 ? 0 : out);
  }
  return ERROR_SUCCESS;
}

LONG GetCommModemStatus(HCOMM port, DWORD* status) {
  *status = 0;
  if (!Valid(port)) return ERROR_INVALID_HANDLE;
  if (HungUp(port->fd)) return ERROR_DEVICE_NOT_CONNECTED;
  int lines = 0;
  if (::ioctl(port->fd, TIOCMGET, &lines) == 0) {
    if (lines & TIOCM_CTS) *status |= MS_CTS_ON;
    if (lines & TIOCM_DSR) *status |= MS_DSR_ON;
    if (lines & TIOCM_RNG) *status |= MS_RING_ON;
    if (lines & TIOCM_CAR) *status |= MS_RLSD_ON;
    return ERROR_SUCCESS;
  }
  if (errno == EIO || errno == ENODEV || errno == ENXIO) return ERROR_DEVICE_NOT_CONNECTED;
  if (errno != ENOTTY && errno != EINVAL) return FromErrno(errno);
  *status = SignalsOf(port);
  return ERROR_SUCCESS;
}

LONG CheckCommDevice(HCOMM port) {
  if (!Valid(port)) return ERROR_INVALID_HANDLE;
  if (HungUp(port->fd)) return ERROR_DEVICE_NOT_CONNECTED;
  struct stat now {};
  if (::stat(port->device.c_str(), &now) != 0 || !S_ISCHR(now.st_mode) || now.st_rdev != port->node) {
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  return ERROR_SUCCESS;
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
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{port->fd, static_cast<short>(io->isRead ? POLLIN : POLLOUT), 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
      io->pending = false;
      io->status = FromErrno(errno);
      return WAIT_OBJECT_0;
    }
    if (ready > 0 && Attempt(port, io)) {
      io->pending = false;
      return WAIT_OBJECT_0;
    }
    if (left == 0) return WAIT_TIMEOUT;
    if (ready > 0 && !(p.revents & (POLLIN | POLLOUT))) {
      // Error or hang-up without data: the attempt above reported it unless
      // the port still claims it would block; wait out the time in steps.
      ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left, 10)));
    }
  }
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
