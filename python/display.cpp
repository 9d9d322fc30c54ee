// The control object behind a Python LineDisplay: creating it, forwarding
// calls with the GIL released, and wiring its status updates to the pump.
#include "display.h"

#include <new>
#include <stdexcept>

namespace py = pybind11;
using linedisplay::ILineDisplayControl;
using linedisplay::NumberProperty;
using linedisplay::StringProperty;

namespace ldpy {

Display::Display(std::shared_ptr<ModuleState> module, bool raiseErrors)
    : raiseErrors(raiseErrors), module_(std::move(module)) {
  if (host::FAILED(CreateLineDisplayControl(&control_)) || !control_) {
    throw std::runtime_error("the line display control object could not be created");
  }
  module_->live.insert(this);
}

Display::~Display() {
  Forget();
  Shutdown();
  py::gil_scoped_release unlocked;
  control_->Release();
}

void Display::Forget() { module_->live.erase(this); }

Outcome Display::Open(std::u16string_view deviceName) {
  inherited_ = false;
  return Run([&](ILineDisplayControl& control) {
    if (control.Open(deviceName) == linedisplay::OPOS_SUCCESS) open_ = true;
  });
}

Outcome Display::Close() {
  if (inherited_) {
    // The parent's display stays as it is: the child only lets go of it.
    inherited_ = false;
    return {};
  }
  return Run([&](ILineDisplayControl& control) {
    control.Close();
    // Whatever CloseService answered, the control has let the service go.
    open_ = false;
  });
}

bool Display::IsOpen() {
  py::gil_scoped_release unlocked;
  std::lock_guard<std::mutex> lock(callMutex_);
  return open_;
}

int32_t Display::GetNumber(NumberProperty property, bool* closed) {
  int32_t value = 0;
  Run([&](ILineDisplayControl& control) {
    *closed = !open_;
    value = control.GetNumber(property);
  });
  return value;
}

std::u16string Display::GetString(StringProperty property, bool* closed) {
  std::u16string value;
  Run([&](ILineDisplayControl& control) {
    *closed = !open_;
    value = control.GetString(property);
  });
  return value;
}

Outcome Display::SetNumber(NumberProperty property, int32_t value) {
  return Run([&](ILineDisplayControl& control) { control.SetNumber(property, value); });
}

py::object Display::Callback() const {
  if (!pump_) return py::none();
  py::object callback = pump_->Callback();
  return callback ? callback : py::none();
}

void Display::SetCallback(py::object callback) {
  if (callback.is_none()) {
    if (pump_) pump_->SetCallback(py::object());
    return;
  }
  if (!pump_) {
    if (module_->exiting) throw std::runtime_error("the interpreter is exiting: no more status updates");
    pump_ = EventPump::Start(module_->statusValue);
    // The driver's thread only queues; the handler holds the pump weakly,
    // so a handler still running when the display goes finds it gone.
    std::weak_ptr<EventPump> pump = pump_;
    py::gil_scoped_release unlocked;
    control_->SetStatusUpdateHandler([pump](int32_t status) {
      if (auto alive = pump.lock()) alive->Push(status);
    });
  }
  pump_->SetCallback(std::move(callback));
}

int Display::Traverse(visitproc visit, void* arg) const { return pump_ ? pump_->Traverse(visit, arg) : 0; }

void Display::ClearCallback() {
  if (pump_) pump_->SetCallback(py::object());
}

void Display::StopEvents() {
  if (!pump_) return;
  {
    py::gil_scoped_release unlocked;
    control_->SetStatusUpdateHandler({});
  }
  // Stop() may release the GIL; another thread may meanwhile look at pump_.
  std::shared_ptr<EventPump> pump = std::move(pump_);
  pump->Stop();
}

void Display::Shutdown() {
  StopEvents();
  Run([&](ILineDisplayControl& control) {
    if (!open_) return;
    control.Close();
    open_ = false;
  });
}

void Display::AfterForkInChild() {
  ILineDisplayControl* own = nullptr;
  if (host::FAILED(CreateLineDisplayControl(&own)) || !own) {
    throw std::runtime_error("a forked child's line display control object could not be created");
  }
  // Releasing the parent's control would close its service object here,
  // stop a monitor thread that is not here and end a claim that is not
  // this process's; it is left as it is, for good.
  control_ = own;
  // The copy may be held by a thread of the parent that is gone: the call
  // lock starts anew, the copy is never used, unlocked or destroyed.
  ::new (static_cast<void*>(&callMutex_)) std::mutex();
  // The pump's thread and lock are the parent's too: the pump is kept, with
  // its callback, and never stopped, joined or destroyed.
  if (pump_) static_cast<void>(new std::shared_ptr<EventPump>(std::move(pump_)));
  if (open_) inherited_ = true;
  open_ = false;
}

}  // namespace ldpy
