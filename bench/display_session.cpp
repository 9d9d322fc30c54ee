// Simulated displays driven through the control object, and the bare line.
#include "display_session.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "bench_support.h"
#include "settings.h"

namespace bench {

namespace {

polesim::Settings SettingsOf(const std::string& model) {
  return polesim::DefaultSettings(polesim::ParseModel(model).value_or(polesim::Model::KR412));
}

}  // namespace

DisplaySession::DisplaySession(const std::string& model, int com) : model_(model), com_(com) {
  polesim::PtyOptions options;
  options.com = com;
  display_ = std::make_unique<polesim::PtyDisplay>(SettingsOf(model), options);
}

DisplaySession::~DisplaySession() {
  if (control_) {
    control_->SetNumber(linedisplay::NumberProperty::DeviceEnabled, 0);
    control_->ReleaseDevice();
    control_->Close();
    control_->Release();
  }
}

bool DisplaySession::Start(std::string* why) {
  const std::string name = "Bench" + model_;
  if (!WriteDeviceEntry(name, model_, com_)) {
    *why = "cannot write the device entry";
    return false;
  }
  if (host::FAILED(CreateLineDisplayControl(&control_)) || !control_) {
    *why = "cannot create the control object";
    return false;
  }
  int32_t rc = control_->Open(std::u16string(name.begin(), name.end()));
  if (rc == 0) rc = control_->ClaimDevice(1000);
  if (rc == 0) {
    control_->SetNumber(linedisplay::NumberProperty::DeviceEnabled, 1);
    rc = control_->ResultCode();
  }
  if (rc != 0) {
    *why = model_ + ": open/claim/enable answered " + std::to_string(rc) + " ext " +
           std::to_string(control_->ResultCodeExtended());
    return false;
  }
  display_->WaitIdle(50, 5000);
  return true;
}

BareLine::BareLine(const std::string& model) {
  const polesim::Settings settings = SettingsOf(model);
  display_ = std::make_unique<polesim::PtyDisplay>(settings);
  fd_ = open(display_->PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return;
  termios t{};
  tcgetattr(fd_, &t);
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
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return -1;
    }
  }
  if (!display_->WaitForBytes(before + bytes.size(), 5000)) return -1;
  return static_cast<double>(NowNs() - start);
}

}  // namespace bench
