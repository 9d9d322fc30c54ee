// A way back to one QObject's thread that other threads may use while the
// object lives: what arrives on a thread of the control or the service
// object (a status update, a message box) is carried over as a queued call,
// so that no dialog code ever runs there.
#pragma once

#include <QObject>

#include <functional>
#include <mutex>

namespace dialogs {

// After Detach (on the object's thread, before the object goes) nothing
// more is posted.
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

}  // namespace dialogs
