// Simulated displays driven through the control object, and the bare line.
#include "display_session.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "bench_support.h"
#include "serial/serial_namespace.h"
#include "settings.h"

namespace bench {

// Puts a simulated display behind a COM name and times what reaches it. For a network line the
// constructor starts a server in front of the display and maps the COM name to its loopback port;
// a failure there is kept as text for Start to report. Start must succeed before control() is
// used, since only then is there an opened, claimed and enabled control. TimeToLastByte drives
// such a session, while BareLine writes straight to a display's pty for comparison.
DisplaySession::DisplaySession(const std::string& model, int com, Line line)
    : model_(model), com_(com), line_(line) {
  polesim::PtyOptions options;
  // On a network line the display gets 0 here, because the COM name is mapped to the server's URL
  // below.
  options.com = line == Line::Pty ? com : 0;
  display_ = std::make_unique<polesim::PtyDisplay>(SettingsOf(model), options);
  if (line == Line::Pty) return;
  try {
    if (line == Line::Ser2net) {
      char templ[] = "/tmp/poledrv-bench-ser2net.XXXXXX";
      if (!mkdtemp(templ)) throw std::runtime_error("cannot make a directory for ser2net");
      serverDir_ = templ;
      ser2net_ = std::make_unique<polesim::Ser2netFront>(display_->DevicePath(), serverDir_);
      serverPort_ = ser2net_->Port();
    } else {
      // Port 0 leaves the choice to the system; the port read back is kept so that StartServer can
      // reuse it.
      server_ = std::make_unique<polesim::Rfc2217Server>(*display_, 0);
      serverPort_ = server_->Port();
    }
    if (host::MapComPort(com, "rfc2217://127.0.0.1:" + std::to_string(serverPort_)) != host::ERROR_SUCCESS) {
      setupFailure_ = "cannot map COM" + std::to_string(com);
    }
  } catch (const std::exception& e) {
    setupFailure_ = e.what();
  }
}

// The control lets go of the device while display and server still exist. The servers end before
// their directory is removed and before display_, which the simulator's server refers to.
DisplaySession::~DisplaySession() {
  if (control_) {
    control_->SetNumber(linedisplay::NumberProperty::DeviceEnabled, 0);
    control_->ReleaseDevice();
    control_->Close();
    control_->Release();
  }
  ser2net_.reset();
  server_.reset();
  if (!serverDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(serverDir_, ec);
  }
}

void DisplaySession::StopServer() {
  if (ser2net_) ser2net_->Stop();
  server_.reset();
}

// The COM mapping still names serverPort_, so the server has to come back on that port. Call
// StopServer first: the new simulator server is built before the assignment would drop an old one.
// A pty line has nothing to start and returns true.
bool DisplaySession::StartServer(std::string* why) {
  try {
    if (ser2net_) {
      ser2net_->Start();
    } else if (line_ == Line::Simulator) {
      server_ = std::make_unique<polesim::Rfc2217Server>(*display_, serverPort_);
    }
    return true;
  } catch (const std::exception& e) {
    *why = e.what();
    return false;
  }
}

bool DisplaySession::Start(std::string* why) {
  if (!setupFailure_.empty()) {
    *why = setupFailure_;
    return false;
  }
  const std::string name = "Bench" + model_;
  if (!WriteDeviceEntry(name, model_, com_)) {
    *why = "cannot write the device entry";
    return false;
  }
  if (host::FAILED(CreateLineDisplayControl(&control_)) || !control_) {
    *why = "cannot create the control object";
    return false;
  }
  // Widens byte by byte, which is right only for ASCII model names.
  int32_t rc = control_->Open(std::u16string(name.begin(), name.end()));
  if (rc == 0) rc = control_->ClaimDevice(1000);
  if (rc == 0) {
    // Setting a property returns no code, so the outcome is read from ResultCode.
    control_->SetNumber(linedisplay::NumberProperty::DeviceEnabled, 1);
    rc = control_->ResultCode();
  }
  if (rc != 0) {
    *why = model_ + ": open/claim/enable answered " + std::to_string(rc) + " ext " +
           std::to_string(control_->ResultCodeExtended());
    return false;
  }
  // Lets the bytes sent by enabling drain, so that they don't count towards a later measurement.
  display_->WaitIdle(50, 5000);
  return true;
}

// Every timed call must send as many bytes as the first run: a longer frame would be timed only up
// to that length, a shorter one waits out 5 seconds and ends the series.
std::vector<double> TimeToLastByte(DisplaySession& session, const std::function<int32_t(int serial)>& call,
                                   int calls, polesim::Bytes* frame, const std::function<void()>& afterEach) {
  polesim::PtyDisplay& display = session.display();
  std::vector<double> times;
  size_t before = display.BytesReceived();
  // The frame's first byte may still be on its way when the call returns;
  // the frame is whole once the line has been quiet a while.
  if (call(0) != 0 || !display.WaitForBytes(before + 1, 5000) || !display.WaitIdle(30, 5000)) return times;
  *frame = display.Received(before);
  for (int i = 1; i <= calls; ++i) {
    // Read afresh each round, so bytes that afterEach caused to arrive by now are left out.
    before = display.BytesReceived();
    const int64_t start = NowNs();
    call(i);
    if (!display.WaitForBytes(before + frame->size(), 5000)) break;
    times.push_back(static_cast<double>(NowNs() - start));
    if (afterEach) afterEach();
  }
  return times;
}

BareLine::BareLine(const std::string& model) {
  const polesim::Settings settings = SettingsOf(model);
  display_ = std::make_unique<polesim::PtyDisplay>(settings);
  // Non-blocking, so a full line makes write return and Send can wait with a limit; O_NOCTTY keeps
  // the pty from becoming the controlling terminal.
  fd_ = open(display_->PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return;
  termios t{};
  tcgetattr(fd_, &t);
  // Raw mode stops the terminal layer from rewriting bytes, such as newlines, which would upset
  // the byte count Send waits for.
  cfmakeraw(&t);
  // At the display's speed, as the driver sends, so that it takes the bytes as text.
  const speed_t speed = settings.baud == 19200 ? B19200 : B9600;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  tcsetattr(fd_, TCSANOW, &t);
}

BareLine::~BareLine() {
  if (fd_ >= 0) close(fd_);
}

double BareLine::Send(const polesim::Bytes& bytes) {
  const size_t before = display_->BytesReceived();
  const int64_t start = NowNs();
  size_t done = 0;
  lastWrite_ = 0;
  while (done < bytes.size()) {
    const int64_t call = NowNs();
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    // Only time inside write is added, not the polling. If 100 bytes go out as 60 and then 40,
    // both calls count and the wait between them doesn't.
    lastWrite_ += static_cast<double>(NowNs() - call);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      // Any write that takes nothing lands here, whatever the cause; a second without room gives
      // up with -1.
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return -1;
    }
  }
  if (!display_->WaitForBytes(before + bytes.size(), 5000)) return -1;
  return static_cast<double>(NowNs() - start);
}

}  // namespace bench
