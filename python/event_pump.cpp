// The pump's thread: waits for queued statuses and calls the Python
// callback with each, one at a time and in order, with the GIL held.
#include "event_pump.h"

#include <exception>
#include <new>
#include <utility>

namespace py = pybind11;

namespace ldpy {

namespace {

// Statuses waiting while the callback is busy. The driver reports a power
// change at most every pass of its monitor, so a queue this long means the
// callback no longer keeps up; later statuses are counted, not kept, and
// the count is reported with the next one delivered.
constexpr size_t kMaxQueued = 1024;

}  // namespace

EventPump::EventPump(py::object convert) : convert_(std::move(convert)) {}

std::shared_ptr<EventPump> EventPump::Start(py::object convert) {
  std::shared_ptr<EventPump> pump(new EventPump(std::move(convert)));
  // The thread owns the pump too: a callback that drops its display leaves
  // the pump alive until the thread has left it.
  pump->thread_ = std::thread([self = pump] { self->Run(); });
  return pump;
}

EventPump::~EventPump() {
  // Stop() has joined or let go of the thread and dropped the Python
  // objects; should it not have, nothing here may touch Python without the
  // GIL, so the references are left behind rather than released.
  if (thread_.joinable()) thread_.detach();
  convert_.release();
  callback_.release();
}

void EventPump::Push(int32_t status) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    try {
      if (queue_.size() < kMaxQueued) {
        queue_.push_back(status);
      } else {
        ++dropped_;
      }
    } catch (const std::bad_alloc&) {
      ++dropped_;
    }
  }
  wake_.notify_one();
}

void EventPump::SetCallback(py::object callback) {
  // The old callback goes after the new one is in place: releasing it may
  // run Python code that looks at the pump.
  py::object old = std::exchange(callback_, std::move(callback));
}

py::object EventPump::Callback() const { return callback_; }

int EventPump::Traverse(visitproc visit, void* arg) const {
  Py_VISIT(callback_.ptr());
  Py_VISIT(convert_.ptr());
  return 0;
}

void EventPump::Stop() {
  py::object callback = std::move(callback_);
  py::object convert = std::move(convert_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  // The thread may be waiting for the GIL to deliver: let it have it.
  py::gil_scoped_release unlocked;
  thread_.join();
}

void EventPump::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const int32_t status = queue_.front();
    queue_.pop_front();
    const size_t dropped = std::exchange(dropped_, 0);
    lock.unlock();
    Deliver(status, dropped);
    lock.lock();
  }
}

void EventPump::Deliver(int32_t status, size_t dropped) {
  py::gil_scoped_acquire gil;
  // Stop() drops both under the GIL: a pump stopped while this thread
  // waited for the GIL delivers nothing more.
  if (!callback_ || !convert_) return;
  py::object callback = callback_;
  try {
    if (dropped > 0 && PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                        "linedisplay: %zu status updates were dropped because the "
                                        "status-update callback did not keep up",
                                        dropped) < 0) {
      throw py::error_already_set();
    }
    callback(convert_(status));
  } catch (py::error_already_set& error) {
    // The callback's exception cannot go to the driver, whose thread this
    // is not, nor to the application's threads: Python reports it as it
    // reports any exception it cannot raise (sys.unraisablehook).
    error.discard_as_unraisable(callback);
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
    PyErr_WriteUnraisable(callback.ptr());
  }
}

}  // namespace ldpy
