// The C++ half of a Python LineDisplay: one control object, the lock that
// lets one thread at a time call it (the control is apartment-threaded,
// Python code may call from any thread, the status callback from the
// pump's), and the pump that carries its status updates to Python.
//
// Lock order: the GIL is released before the call lock is taken, and no
// lock of this module is held while the driver may call back (the control's
// status handler only queues), so neither a callback nor the driver can
// wait on a thread that waits on them.
//
// A forked child inherits copies of its parent's displays but none of the
// threads that drive them (the driver's, the pump's, another caller's that
// held the call lock), nor the parent's claim: there the copies are left
// untouched, and each display goes on closed, with a control of its own.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "event_pump.h"
#include "lineDisplayControl.h"

namespace ldpy {

class Display;

// What the module keeps for its whole life: the displays still alive, so
// that the interpreter's exit can stop their threads and close them while
// Python is still whole, and the module's own classes that the C++ side
// makes values of. GIL-protected.
struct ModuleState {
  std::unordered_set<Display*> live;
  bool exiting = false;
  pybind11::object oposError;
  pybind11::object resultCode;
  pybind11::object statusValue;  // status number -> StatusUpdate or int
};

// The result code and extended result code a call left, and the driver's
// reason in words when the code is not 0 (empty when it gives none).
struct Outcome {
  int32_t code = 0;
  int32_t extended = 0;
  std::u16string reason;
};

class Display {
 public:
  // GIL held, as for every member below unless it says otherwise.
  Display(std::shared_ptr<ModuleState> module, bool raiseErrors);
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  ~Display();

  // Runs `call` on the control with the GIL released, one caller at a
  // time, and answers the result codes the control kept from it.
  template <class Call>
  Outcome Run(Call&& call) {
    const bool inherited = inherited_;
    pybind11::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(callMutex_);
    std::forward<Call>(call)(*control_);
    Outcome outcome{control_->ResultCode(), control_->ResultCodeExtended(), {}};
    // The driver's reason, taken under the call lock before another thread's
    // call can replace it; empty when it gives none (FailureReason in
    // errors.cpp then words the result code).
    if (outcome.code != linedisplay::OPOS_SUCCESS) outcome.reason = control_->LastFailureReason();
    if (inherited && outcome.code == linedisplay::OPOS_E_CLOSED) outcome.reason = kInheritedReason;
    return outcome;
  }

  Outcome Open(std::u16string_view deviceName);
  Outcome Close();
  // A numeric or text property. `closed` says the control answered it
  // without a device (it then sets ResultCode to OPOS_E_CLOSED).
  int32_t GetNumber(linedisplay::NumberProperty property, bool* closed);
  std::u16string GetString(linedisplay::StringProperty property, bool* closed);
  Outcome SetNumber(linedisplay::NumberProperty property, int32_t value);
  bool IsOpen();

  // The last failure as the application was told it (raised or answered):
  // result code 0 until a call fails. GIL held.
  void NoteFailure(const Outcome& outcome) {
    if (outcome.code != linedisplay::OPOS_SUCCESS) lastFailure_ = outcome;
  }
  const Outcome& LastFailure() const { return lastFailure_; }

  // Errors as exceptions (true) or as returned result codes.
  bool raiseErrors;

  // The status-update callback (None: none). Setting one starts the pump.
  pybind11::object Callback() const;
  void SetCallback(pybind11::object callback);
  int Traverse(visitproc visit, void* arg) const;
  void ClearCallback();

  // Stops the pump and closes the device: for the interpreter's exit and
  // the object's end. Calls afterwards still reach the (closed) control.
  void Shutdown();
  // Called first when the Python object goes: from here on the module's
  // exit no longer reaches this display.
  void Forget();

  // In a forked child, from os.register_at_fork: the child's only thread,
  // GIL held. The parent's control (its service object, its port and claim)
  // and pump are neither used nor released from here on; the display is
  // closed and has no status callback. Its first close() answers success.
  void AfterForkInChild();

 private:
  void StopEvents();

  static constexpr char16_t kInheritedReason[] =
      u"the display was opened by the process this one was forked from, which keeps it: "
      u"a forked child opens a display of its own";

  std::shared_ptr<ModuleState> module_;
  linedisplay::ILineDisplayControl* control_ = nullptr;
  std::mutex callMutex_;
  bool open_ = false;  // under callMutex_
  // A forked child's copy of an open display, not yet closed. GIL-protected.
  bool inherited_ = false;
  std::shared_ptr<EventPump> pump_;
  Outcome lastFailure_;  // GIL-protected
};

}  // namespace ldpy
