// Shows the host layer's message boxes (host::MessageBox) as the program's
// own boxes over one of its windows.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "sys/debug.h"

class QWidget;

namespace dialogs {

class UiBridge;

// While alive, the host layer's message boxes go to `show` on the owner's
// thread: one raised there is shown at once and answered OK when it is
// closed; one raised on another thread is queued there and answered OK at
// once, so that no thread ever waits on the owner's. Without a `show`, a
// plain modal box with an OK button, owned by `owner`, is shown. The
// handler that was installed before comes back afterwards, and nothing
// queued is shown then. Tests install their own handler instead, so that no
// box ever waits for a click.
class HostMessageBoxes {
 public:
  using Show = std::function<void(const QString& caption, const QString& text)>;
  explicit HostMessageBoxes(QWidget* owner, Show show = {});
  ~HostMessageBoxes();
  HostMessageBoxes(const HostMessageBoxes&) = delete;
  HostMessageBoxes& operator=(const HostMessageBoxes&) = delete;

 private:
  std::shared_ptr<UiBridge> bridge_;
  host::MessageBoxHandler previous_;
};

}  // namespace dialogs
