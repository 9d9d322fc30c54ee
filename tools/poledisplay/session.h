// A poledisplay session: one control object, the commands run on it through
// its IDispatch, and the output lines, events included, on one stream.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "lineDisplayControl.h"
#include "progress.h"
#include "script.h"

namespace poledisplay {

// Whole lines to a stream, from any thread, each written and flushed at once.
class Output {
 public:
  explicit Output(std::FILE* stream) : stream_(stream) {}
  void Line(const std::string& text);

 private:
  std::mutex mutex_;
  std::FILE* stream_;
};

// What commands run on: the control object (Session), or a session of the
// display service (ServiceTarget, service_target.h).
class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  // Runs one command and prints its line; false when it was not taken at
  // all.
  virtual bool Run(const Command& command) = 0;
  // The result code the last command printed; 0 for get and sleep.
  virtual int32_t LastResultCode() const = 0;
};

class Session : public CommandTarget {
 public:
  // Creates the control and prints its events to out as they arrive.
  explicit Session(Output& out);
  // Closes the device if a script left it open, quietly.
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one command and prints its line; false when the control did not
  // take the call at all (a dispatch failure, printed as such).
  bool Run(const Command& command) override;
  // The result code the last command printed (a method's rc, or ResultCode
  // after a set); 0 for get and sleep.
  int32_t LastResultCode() const override { return lastResultCode_; }

 private:
  bool Call(const Command& command);
  bool Get(const Command& command);
  bool Set(const Command& command);
  int32_t Number(host::DISPID id);
  // " why=\"...\"" with the control's reason for a failed call; empty when
  // it gives none.
  std::string Why();

  Output& out_;
  // The progress of UpdateFirmware, on standard error.
  ProgressView progress_{stderr};
  linedisplay::ILineDisplayControl* control_ = nullptr;
  int32_t lastResultCode_ = 0;
};

}  // namespace poledisplay
