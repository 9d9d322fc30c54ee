// The control object behind a Python LineDisplay: creating it, forwarding
// calls with the GIL released, and wiring its status updates to the pump.
#include "display.h"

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
  return Run([&](ILineDisplayControl& control) {
    if (control.Open(deviceName) == linedisplay::OPOS_SUCCESS) open_ = true;
  });
}

Outcome Display::Close() {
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

}  // namespace ldpy
