// The tty transport: a COM port that is a terminal device, through termios,
// the queue-count and modem-status ioctls, and the port's Signals file for
// devices without modem lines. The port is opened the way the other serial
// programs of the system expect: under its UUCP lock files, in exclusive
// mode, with an advisory lock, and only when no other program has it open.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>

#include "serial/serial_namespace.h"
#include "serial/comm_failure.h"
#include "serial/serial_transport.h"
#include "serial/uucp_lock.h"

namespace host {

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

// The tty reports a hang-up: its device went away under the open file.
bool HungUp(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The kernel ends a tty's exclusive mode with the last close of the tty,
// except on the slave of a pseudo-terminal, where it stays until the
// master closes: a holder killed there would shut every unprivileged
// program out of a simulated or forwarded port for good. Such a port is
// kept by the other locks alone.
bool ExclusiveModeEndsWithHolder(dev_t node) {
  constexpr unsigned kFirstPtySlaveMajor = 136;  // UNIX98 pseudo-terminal slaves
  constexpr unsigned kLastPtySlaveMajor = 143;
  constexpr unsigned kBsdPtySlaveMajor = 3;
  const unsigned major = ::major(node);
  return major != kBsdPtySlaveMajor && (major < kFirstPtySlaveMajor || major > kLastPtySlaveMajor);
}

class TtyTransport final : public SerialTransport {
 public:
  TtyTransport(int fd, const ComPortEntry& entry, dev_t node, bool exclusive, UucpLock lock)
      : fd_(fd), signalsFile_(entry.signalsFile), device_(entry.device), node_(node), exclusive_(exclusive),
        opener_(::getpid()), lock_(std::move(lock)) {}
  ~TtyTransport() override {
    // A tty left in exclusive mode would refuse the next unprivileged open
    // while another descriptor of it (a forked child's) stays open. A child
    // that closes what it inherited leaves the mode to the opener.
    if (exclusive_ && ::getpid() == opener_) ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }

  LONG GetLine(CommState* state) override {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return FromErrno(errno);
    state->BaudRate = SpeedRate(::cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
      case CS5: state->ByteSize = 5; break;
      case CS6: state->ByteSize = 6; break;
      case CS7: state->ByteSize = 7; break;
      default: state->ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB)) {
      state->Parity = NOPARITY;
    } else if (t.c_cflag & CMSPAR) {
      state->Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    } else {
      state->Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    }
    state->StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    return ERROR_SUCCESS;
  }

  LONG SetLine(const CommState& state) override {
    speed_t code;
    if (!SpeedCode(state.BaudRate, &code)) return ERROR_INVALID_PARAMETER;
    constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    if (state.ByteSize < 5 || state.ByteSize > 8) return ERROR_INVALID_PARAMETER;
    if (state.Parity > SPACEPARITY || (state.StopBits != ONESTOPBIT && state.StopBits != TWOSTOPBITS)) {
      return ERROR_INVALID_PARAMETER;
    }
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return FromErrno(errno);
    ::cfsetispeed(&t, code);
    ::cfsetospeed(&t, code);
    t.c_cflag = (t.c_cflag & ~CSIZE) | sizes[state.ByteSize - 5];
    t.c_cflag &= ~(PARENB | PARODD | CMSPAR | CSTOPB);
    switch (state.Parity) {
      case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
      case EVENPARITY: t.c_cflag |= PARENB; break;
      case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    if (state.StopBits == TWOSTOPBITS) t.c_cflag |= CSTOPB;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return FromErrno(errno);
    // tcsetattr succeeds when any part was taken; a driver that could not do
    // the speed leaves another one in place.
    termios check{};
    if (::tcgetattr(fd_, &check) != 0) return FromErrno(errno);
    if (::cfgetospeed(&check) != code) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
  }

  LONG Write(const uint8_t* data, DWORD count, DWORD* done, Deadline deadline) override {
    return Transfer(false, const_cast<uint8_t*>(data), count, done, deadline);
  }
  LONG Read(uint8_t* buffer, DWORD count, DWORD* done, Deadline deadline) override {
    return Transfer(true, buffer, count, done, deadline);
  }

  LONG Queues(ComStat* stat) override {
    int in = 0;
    int out = 0;
    if (::ioctl(fd_, FIONREAD, &in) != 0) return FromErrno(errno);
    if (::ioctl(fd_, TIOCOUTQ, &out) != 0) out = 0;
    stat->cbInQue = static_cast<DWORD>(in < 0 ? 0 : in);
    stat->cbOutQue = static_cast<DWORD>(out < 0 ? 0 : out);
    return ERROR_SUCCESS;
  }

  LONG ModemLines(DWORD* status) override {
    if (HungUp(fd_)) return ERROR_DEVICE_NOT_CONNECTED;
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) == 0) {
      if (lines & TIOCM_CTS) *status |= MS_CTS_ON;
      if (lines & TIOCM_DSR) *status |= MS_DSR_ON;
      if (lines & TIOCM_RNG) *status |= MS_RING_ON;
      if (lines & TIOCM_CAR) *status |= MS_RLSD_ON;
      return ERROR_SUCCESS;
    }
    if (errno == EIO || errno == ENODEV || errno == ENXIO) return ERROR_DEVICE_NOT_CONNECTED;
    if (errno != ENOTTY && errno != EINVAL) return FromErrno(errno);
    *status = Signals();
    return ERROR_SUCCESS;
  }

  LONG StillThere() override {
    if (HungUp(fd_)) return ERROR_DEVICE_NOT_CONNECTED;
    struct stat now {};
    if (::stat(device_.c_str(), &now) != 0 || !S_ISCHR(now.st_mode) || now.st_rdev != node_) {
      return ERROR_DEVICE_NOT_CONNECTED;
    }
    return ERROR_SUCCESS;
  }

 private:
  // One read or write; false when the port would block.
  bool Attempt(bool read, uint8_t* bytes, DWORD count, DWORD* moved, LONG* status) {
    for (;;) {
      const ssize_t n = read ? ::read(fd_, bytes, count) : ::write(fd_, bytes, count);
      if (n >= 0) {
        *moved = static_cast<DWORD>(n);
        *status = ERROR_SUCCESS;
        return true;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      *moved = 0;
      *status = FromErrno(errno);
      return true;
    }
  }

  // A read ends with the first bytes that arrive; a write goes on until all
  // bytes are taken. Both end at the deadline.
  LONG Transfer(bool read, uint8_t* bytes, DWORD count, DWORD* done, Deadline deadline) {
    *done = 0;
    for (;;) {
      DWORD moved = 0;
      LONG status = ERROR_SUCCESS;
      if (Attempt(read, bytes + *done, count - *done, &moved, &status)) {
        if (status != ERROR_SUCCESS) return *done > 0 ? ERROR_SUCCESS : status;
        *done += moved;
        if (read || *done == count || moved == 0) return ERROR_SUCCESS;
        continue;
      }
      const int left = MillisecondsLeft(deadline);
      if (left == 0) return *done > 0 ? ERROR_SUCCESS : ERROR_IO_PENDING;
      pollfd p{fd_, static_cast<short>(read ? POLLIN : POLLOUT), 0};
      const int ready = ::poll(&p, 1, left);
      if (ready < 0 && errno != EINTR) return *done > 0 ? ERROR_SUCCESS : FromErrno(errno);
      if (ready > 0 && !(p.revents & (POLLIN | POLLOUT))) {
        // Error or hang-up without data: the next attempt reports it unless
        // the port still claims it would block; wait out the time in steps.
        ::poll(nullptr, 0, std::min(left, 10));
      }
    }
  }

  // The port's Signals file, read again only when it was replaced or changed.
  DWORD Signals() {
    if (signalsFile_.empty()) return 0;
    struct stat st {};
    if (::stat(signalsFile_.c_str(), &st) != 0) {
      signalsKnown_ = false;
      return 0;
    }
    // A file rewritten in place within one tick of the file system's clock
    // keeps its time stamp: only a settled one is trusted to be unchanged.
    constexpr time_t kSettledSeconds = 2;
    if (signalsKnown_ && SameStat(st, signalsStat_) && std::time(nullptr) - st.st_mtim.tv_sec >= kSettledSeconds) {
      return signals_;
    }
    // A few words; more than this is no Signals file.
    constexpr size_t kSignalsLimit = 4096;
    char text[kSignalsLimit];
    size_t got = 0;
    const int fd = ::open(signalsFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    for (;;) {
      const ssize_t n = ::read(fd, text + got, sizeof text - got);
      if (n > 0 && (got += static_cast<size_t>(n)) < sizeof text) continue;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    ::close(fd);
    signals_ = SignalsFromText(std::string_view(text, got));
    signalsStat_ = st;
    signalsKnown_ = true;
    return signals_;
  }

  const int fd_;
  const std::string signalsFile_;
  const std::string device_;  // the path it was opened by
  const dev_t node_;          // the device number it was opened on
  const bool exclusive_;      // put in exclusive mode (TIOCEXCL)
  const pid_t opener_;        // the process that opened it
  UucpLock lock_;
  // The Signals file as last read: it is replaced whole when it changes,
  // so one stat tells whether the words must be read again.
  struct stat signalsStat_ {};
  bool signalsKnown_ = false;
  DWORD signals_ = 0;
};

}  // namespace

LONG OpenTtyTransport(const ComPortEntry& entry, std::unique_ptr<SerialTransport>* transport) {
  const auto inUse = [&] {
    SetCommLastError(DescribeLockedPort(entry.number, entry.device));
    return ERROR_SHARING_VIOLATION;
  };
  // The lock files come first, as with the other programs: a program that
  // honours them never opens the port under another's feet.
  UucpLock lock;
  pid_t lockHolder = 0;
  if (!lock.Take(entry.device, &lockHolder)) return inUse();
  int fd = ::open(entry.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // Another program put the tty in exclusive mode.
    if (error == EBUSY) return inUse();
    SetCommLastError(DescribeOpenError(entry.number, entry.device, error));
    return FromErrno(error);
  }
  if (!::isatty(fd)) {
    ::close(fd);
    SetCommLastError(entry.device + " (COM" + std::to_string(entry.number) +
                     ") is not a serial device: map the display's tty");
    return ERROR_INVALID_HANDLE;
  }
  // The advisory lock keeps every other open of the port by this driver
  // out, here and in other processes, and ends with its holder.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return inUse();
  }
  struct stat opened {};
  termios t{};
  if (::fstat(fd, &opened) != 0 || ::tcgetattr(fd, &t) != 0) {
    const LONG rc = FromErrno(errno);
    ::close(fd);
    return rc;
  }
  // A program that honours no lock (a terminal program, a modem manager
  // probing the port, a braille-display daemon) may have it open already.
  if (ProcessWithDeviceOpen(entry.device) != 0) {
    ::close(fd);
    return inUse();
  }
  MakeRaw(&t);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    const LONG rc = FromErrno(errno);
    ::close(fd);
    return rc;
  }
  // From here on an unprivileged open of the tty fails with EBUSY.
  const bool exclusive = ExclusiveModeEndsWithHolder(opened.st_rdev) && ::ioctl(fd, TIOCEXCL) == 0;
  *transport = std::make_unique<TtyTransport>(fd, entry, opened.st_rdev, exclusive, std::move(lock));
  return ERROR_SUCCESS;
}

}  // namespace host
