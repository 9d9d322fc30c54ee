#include "pty_display.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "line_rate.h"
#include "serial/serial_namespace.h"

namespace polesim {

namespace {

int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Readers of the file never see a half-written state.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

// The speed the host set on its side of the pseudo-terminal (a master
// reports its slave's settings), bit/s; 0 when it cannot be read.
int HostLineRate(int master) {
  termios t{};
  if (tcgetattr(master, &t) != 0) return 0;
  const uint32_t baud = BaudOf(cfgetospeed(&t));
  return baud != 0 ? static_cast<int>(baud) : 1;  // 1: a speed no display works at
}

bool PointLink(const std::string& link, const std::string& target) {
  std::string tmp = link + ".new";
  unlink(tmp.c_str());
  return symlink(target.c_str(), tmp.c_str()) == 0 && std::rename(tmp.c_str(), link.c_str()) == 0;
}

// The registry value that names the simulator owning a COM mapping.
constexpr std::string_view kOwnerValue = "Simulator";

std::string ComKey(int number) {
  return std::string(host::kSerialPortsKey) + "\\COM" + std::to_string(number);
}

// "<pid> <start time>" of a running process, empty when there is none: the
// start time tells a live owner from a later process that got its id. A
// process that was killed but not yet reaped by its parent (a zombie, state
// Z, or X while it goes) runs no more and holds nothing.
std::string ProcessIdentity(long pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return {};
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The command name may hold blanks and parentheses; the fields after the
  // last ')' start with the state, field 3; the start time is field 22.
  const char* p = std::strrchr(buf, ')');
  if (!p) return {};
  ++p;
  if (p[0] == ' ' && (p[1] == 'Z' || p[1] == 'X')) return {};
  for (int field = 3; field < 22 && p; ++field) p = std::strchr(p + 1, ' ');
  if (!p) return {};
  unsigned long long start = std::strtoull(p + 1, nullptr, 10);
  return std::to_string(pid) + " " + std::to_string(start);
}

bool OwnerRunning(const std::string& owner) {
  long pid = std::strtol(owner.c_str(), nullptr, 10);
  return pid > 0 && ProcessIdentity(pid) == owner;
}

}  // namespace

PtyDisplay::PtyDisplay(Settings settings, PtyOptions options)
    : options_(std::move(options)), display_(std::move(settings)) {
  startUs_ = SteadyUs();
  if (options_.com < 0 || options_.com > host::kLastComPort)
    throw std::runtime_error("COM number out of range 1..255");
  stateDir_ = options_.stateDir;
  if (stateDir_.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/polesim.XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create a state directory: " + std::string(strerror(errno)));
    stateDir_ = templ;
    ownStateDir_ = true;
  } else if (mkdir(stateDir_.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create " + stateDir_ + ": " + strerror(errno));
  }
  std::string name = options_.linkName;
  if (name.empty()) name = "ttyPOLESIM" + (options_.com > 0 ? std::to_string(options_.com) : std::string());
  if (name.find('/') != std::string::npos) throw std::runtime_error("link name must not contain '/'");
  linkPath_ = stateDir_ + "/" + name;
  signalsPath_ = linkPath_ + ".signals";

  auto fail = [this](const std::string& why) {
    if (logFile_) std::fclose(logFile_);
    logFile_ = nullptr;
    ClosePty();
    unlink(linkPath_.c_str());
    unlink(signalsPath_.c_str());
    if (ownStateDir_) rmdir(stateDir_.c_str());
    throw std::runtime_error(why);
  };
  display_.SetPower(options_.powered);
  if (!options_.logPath.empty()) {
    logFile_ = std::fopen(options_.logPath.c_str(), "a");
    // A log asked for but not kept would pass for a display that received
    // nothing: refused before the port is mapped.
    if (!logFile_) fail("cannot write the byte log " + options_.logPath + ": " + strerror(errno));
  }
  {
    std::lock_guard<std::mutex> io(ioMutex_);
    if (!OpenPty()) fail("cannot create a pseudo-terminal: " + std::string(strerror(errno)));
  }
  WriteSignals(options_.powered);
  if (options_.com > 0) {
    owner_ = ProcessIdentity(getpid());
    // Looking at the owner and taking the number are one change, so that two
    // simulators starting at once cannot both take it.
    std::string holder;
    host::LONG rc = host::RegTransact([&]() -> host::LONG {
      std::string current;
      host::RegGetString(host::HKEY_LOCAL_MACHINE, ComKey(options_.com), kOwnerValue, &current);
      if (!current.empty() && current != owner_ && OwnerRunning(current)) {
        holder = current;
        return host::ERROR_ACCESS_DENIED;
      }
      host::LONG mapped = host::MapComPort(options_.com, linkPath_, options_.usbId, options_.instance, signalsPath_);
      if (mapped != host::ERROR_SUCCESS) return mapped;
      return host::RegSetString(host::HKEY_LOCAL_MACHINE, ComKey(options_.com), kOwnerValue, owner_);
    });
    if (!holder.empty()) {
      fail(ComName() + " is taken by a running simulator (process " + holder.substr(0, holder.find(' ')) +
           "); choose another --com");
    }
    if (rc != host::ERROR_SUCCESS) fail("cannot map " + ComName() + ": " + host::RegErrorText(rc));
    mapped_ = true;
  }
  reader_ = std::thread([this] { Run(); });
}

PtyDisplay::~PtyDisplay() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (mapped_) ReleaseMapping();
  {
    std::lock_guard<std::mutex> io(ioMutex_);
    ClosePty();
  }
  unlink(linkPath_.c_str());
  unlink(signalsPath_.c_str());
  if (ownStateDir_) rmdir(stateDir_.c_str());
  if (logFile_) std::fclose(logFile_);
}

// Another simulator or a user may have mapped the number since; theirs stays.
void PtyDisplay::ReleaseMapping() {
  host::RegTransact([&]() -> host::LONG {
    std::string owner, device;
    host::RegGetString(host::HKEY_LOCAL_MACHINE, ComKey(options_.com), kOwnerValue, &owner);
    host::RegGetString(host::HKEY_LOCAL_MACHINE, ComKey(options_.com), "Device", &device);
    if (owner != owner_ || device != linkPath_) return host::ERROR_SUCCESS;
    return host::UnmapComPort(options_.com);
  });
}

std::string PtyDisplay::ComName() const {
  return options_.com > 0 ? "COM" + std::to_string(options_.com) : std::string();
}

int64_t PtyDisplay::NowUs() const { return SteadyUs() - startUs_; }

bool PtyDisplay::OpenPty() {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  char name[128];
  termios t{};
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0 ||
      tcgetattr(fd, &t) != 0) {
    close(fd);
    return false;
  }
  // Raw from the start: no echo of what the host sends, no line editing.
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  if (!PointLink(linkPath_, name)) {
    close(fd);
    return false;
  }
  master_ = fd;
  ptyPath_ = name;
  return true;
}

void PtyDisplay::ClosePty() {
  if (master_ >= 0) close(master_);
  master_ = -1;
  ptyPath_.clear();
}

std::string PtyDisplay::PtyPath() const {
  std::lock_guard<std::mutex> io(ioMutex_);
  return ptyPath_;
}

void PtyDisplay::WriteSignals(bool on) {
  if (!WriteFileAtomically(signalsPath_, on ? "DSR CTS" : ""))
    throw std::runtime_error("cannot write " + signalsPath_);
}

void PtyDisplay::PowerOff() { SwitchPower(false); }
void PtyDisplay::PowerOn() { SwitchPower(true); }

void PtyDisplay::SwitchPower(bool on) {
  {
    std::lock_guard<std::mutex> io(ioMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    display_.SetPower(on);
  }
  WriteSignals(on);
  changed_.notify_all();
}

bool PtyDisplay::Powered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return display_.Powered();
}

void PtyDisplay::Unplug() {
  std::lock_guard<std::mutex> io(ioMutex_);
  if (master_ < 0) return;
  unlink(linkPath_.c_str());
  ClosePty();
}

void PtyDisplay::Replug() {
  std::lock_guard<std::mutex> io(ioMutex_);
  if (master_ >= 0) return;
  if (!OpenPty()) throw std::runtime_error("cannot create a pseudo-terminal: " + std::string(strerror(errno)));
  std::lock_guard<std::mutex> lock(mutex_);
  // Plugging in powers the display up afresh.
  if (display_.Powered()) display_.PowerOnReset();
}

bool PtyDisplay::Plugged() const {
  std::lock_guard<std::mutex> io(ioMutex_);
  return master_ >= 0;
}

void PtyDisplay::Send(const Bytes& bytes) {
  size_t done = 0;
  int64_t deadline = SteadyUs() + 2'000'000;
  while (done < bytes.size() && master_ >= 0) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;  // nobody listens any more
    } else {
      if (SteadyUs() > deadline) return;  // the host stopped reading
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 10);
    }
  }
}

void PtyDisplay::Run() {
  uint8_t buffer[4096];
  while (!stop_) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> io(ioMutex_);
      fd = master_;
    }
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The wait happens without the lock: a loop that went straight back to
    // it would keep power switching and unplugging waiting for long spells
    // on a busy machine.
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 10);
    std::unique_lock<std::mutex> io(ioMutex_);
    if (master_ != fd) continue;  // unplugged while waiting
    ssize_t n = 0;
    if (p.revents & POLLIN) n = read(master_, buffer, sizeof buffer);
    // The bytes count as sent at the speed the line is set to now: a host
    // waits for the display's answer before it changes the speed.
    const int lineRate = n > 0 ? HostLineRate(master_) : 0;
    // POLLHUP: no one has the port open (it was opened and closed again).
    bool connected = !(p.revents & POLLHUP);
    Bytes replies;
    bool screenChanged = false;
    std::string logged;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      uint64_t before = display_.Changes();
      if (n > 0) {
        const size_t received = display_.BytesReceived();
        replies = display_.Feed(buffer, size_t(n), NowUs(), lineRate);
        lastByteUs_ = SteadyUs();
        if (logFile_) logged = display_.LogText(received);
      } else {
        replies = display_.Idle(NowUs(), connected);
      }
      screenChanged = display_.Changes() != before;
    }
    if (!logged.empty()) {
      std::fwrite(logged.data(), 1, logged.size(), logFile_);
      std::fflush(logFile_);
    }
    if (!replies.empty()) Send(replies);
    io.unlock();
    if (n > 0 || screenChanged) changed_.notify_all();
    if (screenChanged) {
      std::function<void()> callback;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        callback = onChange_;
      }
      if (callback) callback();
    }
    if (n <= 0 && !connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void PtyDisplay::OnChange(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  onChange_ = std::move(callback);
}

std::string PtyDisplay::Render() const {
  return Inspect([](const Display& d) { return d.Render(); });
}

std::string PtyDisplay::RowText(int row) const {
  return Inspect([row](const Display& d) { return row >= 0 && row < d.Rows() ? d.RowText(row) : std::string(); });
}

Cell PtyDisplay::At(int row, int column) const {
  return Inspect([=](const Display& d) {
    return row >= 0 && row < d.Rows() && column >= 0 && column < d.Columns() ? d.At(row, column) : Cell{};
  });
}

size_t PtyDisplay::BytesReceived() const {
  return Inspect([](const Display& d) { return d.BytesReceived(); });
}

Bytes PtyDisplay::Received(size_t from) const {
  return Inspect([from](const Display& d) {
    Bytes bytes;
    const std::vector<LoggedByte>& log = d.Log();
    for (size_t i = from > d.LogStart() ? from - d.LogStart() : 0; i < log.size(); ++i) bytes.push_back(log[i].byte);
    return bytes;
  });
}

std::vector<LoggedByte> PtyDisplay::Log() const {
  return Inspect([](const Display& d) { return d.Log(); });
}

Bytes PtyDisplay::FirmwareImage() const {
  return Inspect([](const Display& d) { return d.FirmwareImage(); });
}

bool PtyDisplay::WaitUntil(const std::function<bool(const Display&)>& done, int timeoutMs) const {
  int64_t deadline = SteadyUs() + int64_t(timeoutMs) * 1000;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (done(display_)) return true;
    if (SteadyUs() > deadline) return false;
    // Some states change without a byte (the loader's start-up): look again soon.
    changed_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

bool PtyDisplay::WaitForBytes(size_t total, int timeoutMs) const {
  return WaitUntil([total](const Display& d) { return d.BytesReceived() >= total; }, timeoutMs);
}

bool PtyDisplay::WaitTakenIn(int timeoutMs) const {
  int64_t deadline = SteadyUs() + int64_t(timeoutMs) * 1000;
  for (;;) {
    {
      // The reader reads and feeds with ioMutex_ held, and a poll of the
      // master first moves what the other side wrote into its input: no
      // input there means every byte written so far has been fed.
      std::lock_guard<std::mutex> io(ioMutex_);
      if (master_ < 0) return true;
      pollfd p{master_, POLLIN, 0};
      const int ready = poll(&p, 1, 0);
      if (ready == 0 || (ready > 0 && !(p.revents & POLLIN))) return true;
    }
    if (SteadyUs() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool PtyDisplay::WaitIdle(int quietMs, int timeoutMs) const {
  int64_t deadline = SteadyUs() + int64_t(timeoutMs) * 1000;
  for (;;) {
    int64_t now = SteadyUs();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (now - lastByteUs_ >= int64_t(quietMs) * 1000) return true;
    }
    if (now > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace polesim
