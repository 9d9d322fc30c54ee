// Shows the host layer's message boxes (host::MessageBox) as Qt message boxes
// with an OK button, owned by a window. Usable by any dialog program.
#pragma once

#include "sys/debug.h"

class QWidget;

namespace polecfg {

// While alive, the host layer's message boxes are modal Qt boxes owned by
// owner; the handler that was installed before comes back afterwards. Tests
// install their own handler instead, so that no box ever waits for a click.
class HostMessageBoxOwner {
 public:
  explicit HostMessageBoxOwner(QWidget* owner);
  ~HostMessageBoxOwner();
  HostMessageBoxOwner(const HostMessageBoxOwner&) = delete;
  HostMessageBoxOwner& operator=(const HostMessageBoxOwner&) = delete;

 private:
  host::MessageBoxHandler previous_;
};

}  // namespace polecfg
