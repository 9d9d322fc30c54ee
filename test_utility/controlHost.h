// Hosting the Line Display control object in a Qt program: loading the
// control's module and creating the control, and carrying what arrives on
// other threads (status updates, the host layer's message boxes) over to the
// dialog's thread as queued calls, so that no dialog code ever runs on the
// control's or the service object's threads.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

#include "lineDisplayControl.h"

// The control's module, found beside the program's libraries unless
// POLEPROBE_CONTROL names another file.
inline constexpr char kControlModule[] = "libLineDisplayControl.so";
inline constexpr char kControlModuleVariable[] = "POLEPROBE_CONTROL";

struct CreatedControl {
  linedisplay::ILineDisplayControl* control = nullptr;  // one reference for the caller
  QString error;                                        // why there is none
};
CreatedControl CreateControlObject();

// A way back to one QObject's thread that other threads may use while the
// object lives; after Detach (on the object's thread, before the object goes)
// nothing more is posted.
class UiBridge {
 public:
  explicit UiBridge(QObject* target) : target_(target) {}
  // Runs call on the target's thread, later; dropped once detached.
  void Post(std::function<void()> call);
  void Detach();
  bool OnTargetThread() const;

 private:
  std::mutex mutex_;
  QObject* target_;
};

// The dispatch sink the control raises StatusUpdateEvent on: hands the status
// to handler on the bridge's thread.
host::IDispatch* NewStatusSink(std::shared_ptr<UiBridge> bridge, std::function<void(int32_t)> handler);
