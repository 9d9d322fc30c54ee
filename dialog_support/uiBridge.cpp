// Queued calls to the target's thread.
#include "uiBridge.h"

#include <QMetaObject>
#include <QThread>

namespace dialogs {

void UiBridge::Post(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Posting only queues an event; the call itself runs later on the target's thread.
  if (!target_) return;
  QMetaObject::invokeMethod(
      target_,
      [attached = attached_, call = std::move(call)] {
        if (attached->load()) call();
      },
      Qt::QueuedConnection);
}

void UiBridge::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = nullptr;
  attached_->store(false);
}

bool UiBridge::OnTargetThread() const { return target_ && QThread::currentThread() == target_->thread(); }

}  // namespace dialogs
