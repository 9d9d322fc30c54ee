// A way back to one QObject's thread that other threads may use while the
// object lives: what arrives on a thread of the control or the service
// object (a status update, a message box) is carried over as a queued call,
// so that no dialog code ever runs there.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace dialogs {

// After Detach (on the object's thread, before the object goes) nothing
// more is posted, and what was posted before and has not run yet is dropped.
class UiBridge {
 public:
  explicit UiBridge(QObject* target) : target_(target), attached_(std::make_shared<std::atomic<bool>>(true)) {}
  // Runs call on the target's thread, later; dropped once detached.
  void Post(std::function<void()> call);
  void Detach();
  bool OnTargetThread() const;

 private:
  std::mutex mutex_;
  QObject* target_;
  // Read by the queued calls when they run, on the target's thread.
  std::shared_ptr<std::atomic<bool>> attached_;
};

}  // namespace dialogs
