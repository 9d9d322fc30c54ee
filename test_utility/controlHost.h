// Hosting the Line Display control object in a Qt program: loading the
// control's module and creating the control, making the calls on the control
// from a thread of their own while the dialog's thread keeps its window drawn,
// and carrying what arrives on other threads (status updates, the host
// layer's message boxes) over to the dialog's thread as queued calls, so that
// no dialog code ever runs on the control's or the service object's threads.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "lineDisplayControl.h"
#include "poledrv_version.h"
#include "uiBridge.h"

// The control's module by its soname, the name the runtime package ships
// (the bare .so link is only in the development package), found beside the
// program's libraries unless POLEPROBE_CONTROL names another file.
inline constexpr char kControlModule[] = "libLineDisplayControl.so." POLEDRV_SOVERSION;
inline constexpr char kControlModuleVariable[] = "POLEPROBE_CONTROL";

struct CreatedControl {
  linedisplay::ILineDisplayControl* control = nullptr;  // one reference for the caller
  QString error;                                        // why there is none
};
CreatedControl CreateControlObject();

// The thread every call on the control is made on. A call to a display can
// take seconds (claiming, a slow or stalled line), and the window must not
// freeze meanwhile: Run hands the call over and, while it is under way,
// handles everything on the calling thread except user input (painting,
// queued events), so nothing the user does can start another action. Calls
// are made one at a time, in the order given, always on the same thread, as
// the control expects of its one caller.
class ControlThread {
 public:
  ControlThread();
  ~ControlThread();  // after the calls under way; none may come later
  ControlThread(const ControlThread&) = delete;
  ControlThread& operator=(const ControlThread&) = delete;

  // Runs call there and returns when it is done; what it throws is thrown here.
  // Safe to use again from the events handled while waiting.
  void Run(const std::function<void()>& call);

 private:
  struct Job;
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;  // a job queued, or the end
  std::condition_variable done_;  // a job finished
  std::deque<Job*> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

// The dispatch sink the control raises StatusUpdateEvent on: hands the status
// to handler on the bridge's thread.
host::IDispatch* NewStatusSink(std::shared_ptr<dialogs::UiBridge> bridge, std::function<void(int32_t)> handler);
