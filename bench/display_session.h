// A simulated display on a pty, mapped as a COM port (the pty itself, or a
// network port served on the loopback), with a control object that has
// opened, claimed and enabled it: what an application has in hand when it
// starts showing text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lineDisplayControl.h"
#include "pty_display.h"
#include "rfc2217_server.h"
#include "ser2net_front.h"

namespace bench {

// How the session's COM name reaches the display.
enum class Line {
  Pty,        // the display's pseudo-terminal itself
  Ser2net,    // loopback RFC 2217 through ser2net in front of it
  Simulator,  // loopback RFC 2217 through the simulator's own server
};

class DisplaySession {
 public:
  // model: a simulator model name ("KR412", "KR605", ...). A network line
  // that cannot be set up leaves the session unable to Start.
  DisplaySession(const std::string& model, int com, Line line = Line::Pty);
  ~DisplaySession();
  DisplaySession(const DisplaySession&) = delete;
  DisplaySession& operator=(const DisplaySession&) = delete;

  // Open, ClaimDevice and DeviceEnabled; false with *why set otherwise.
  bool Start(std::string* why);
  linedisplay::ILineDisplayControl& control() { return *control_; }
  polesim::PtyDisplay& display() { return *display_; }

  // A network line's server ends, and starts again on the same port.
  void StopServer();
  bool StartServer(std::string* why);

 private:
  std::string model_;
  int com_;
  Line line_;
  std::string serverDir_;
  std::string setupFailure_;
  int serverPort_ = 0;
  std::unique_ptr<polesim::PtyDisplay> display_;
  std::unique_ptr<polesim::Ser2netFront> ser2net_;
  std::unique_ptr<polesim::Rfc2217Server> server_;
  linedisplay::ILineDisplayControl* control_ = nullptr;
};

// Times `calls` runs of `call` (given a serial number from 1) from the call
// to the last byte of its frame at the session's display, the frame learnt
// from a first run (serial 0), which goes to *frame. `afterEach` runs after
// each timed call. Fewer times than calls when a call failed or its frame
// did not arrive.
std::vector<double> TimeToLastByte(DisplaySession& session, const std::function<int32_t(int serial)>& call,
                                   int calls, polesim::Bytes* frame,
                                   const std::function<void()>& afterEach = nullptr);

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
