// Status updates on their way from the driver to Python. The driver raises
// them on its own threads, some of them while it holds its locks; there the
// pump only queues the status and returns. A thread of this module takes
// the GIL and hands each status to the Python callback, so the callback may
// call the display, close it or drop it without waiting on the driver.
#pragma once

#include <pybind11/pybind11.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace ldpy {

class EventPump {
 public:
  // A pump with its thread running. `convert` turns a status number into
  // the value the callback gets. GIL held.
  static std::shared_ptr<EventPump> Start(pybind11::object convert);

  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;
  ~EventPump();

  // Any thread, GIL or not: queues a status and returns at once.
  void Push(int32_t status);

  // The callable that gets the statuses, or a null object for none. GIL held.
  void SetCallback(pybind11::object callback);
  pybind11::object Callback() const;
  // The Python objects the pump holds, for the garbage collector. GIL held.
  int Traverse(visitproc visit, void* arg) const;

  // Ends delivery: the callback is dropped and the thread ends. From the
  // pump's own thread (a callback dropping its display) the thread is left
  // to end by itself once the callback returns; from any other it is
  // joined, with the GIL released meanwhile. GIL held.
  void Stop();

 private:
  explicit EventPump(pybind11::object convert);
  void Run();
  void Deliver(int32_t status, size_t dropped);

  // GIL-protected.
  pybind11::object convert_;
  pybind11::object callback_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<int32_t> queue_;
  size_t dropped_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ldpy
