// A simulated display on a pty, mapped as a COM port, with a control object
// that has opened, claimed and enabled it: what an application has in hand
// when it starts showing text.
#pragma once

#include <memory>
#include <string>

#include "lineDisplayControl.h"
#include "pty_display.h"

namespace bench {

class DisplaySession {
 public:
  // model: a simulator model name ("KR412", "KR605", ...).
  DisplaySession(const std::string& model, int com);
  ~DisplaySession();
  DisplaySession(const DisplaySession&) = delete;
  DisplaySession& operator=(const DisplaySession&) = delete;

  // Open, ClaimDevice and DeviceEnabled; false with *why set otherwise.
  bool Start(std::string* why);
  linedisplay::ILineDisplayControl& control() { return *control_; }
  polesim::PtyDisplay& display() { return *display_; }

 private:
  std::string model_;
  int com_;
  std::unique_ptr<polesim::PtyDisplay> display_;
  linedisplay::ILineDisplayControl* control_ = nullptr;
};

// Writes the bytes to a second simulated display of the model in one
// write() and waits until it has taken them in: the bare cost of moving a
// frame over the same kind of line.
class BareLine {
 public:
  explicit BareLine(const std::string& model);
  ~BareLine();
  BareLine(const BareLine&) = delete;
  BareLine& operator=(const BareLine&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Nanoseconds from the write until the last byte is in; negative on failure.
  double Send(const polesim::Bytes& bytes);
  // Nanoseconds the write() calls of the last Send took to return.
  double lastWrite() const { return lastWrite_; }

 private:
  std::unique_ptr<polesim::PtyDisplay> display_;
  int fd_ = -1;
  double lastWrite_ = 0;
};

}  // namespace bench
