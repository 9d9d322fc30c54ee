// The host layer's message boxes as Qt message boxes.
#include "hostMessageBox.h"

#include <QMessageBox>
#include <QPointer>

namespace polecfg {

HostMessageBoxOwner::HostMessageBoxOwner(QWidget* owner) {
  QPointer<QWidget> guarded(owner);
  previous_ = host::SetMessageBoxHandler([guarded](const std::string& caption, const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok, guarded.data());
    box.exec();
    return host::IDOK;
  });
}

HostMessageBoxOwner::~HostMessageBoxOwner() { host::SetMessageBoxHandler(std::move(previous_)); }

}  // namespace polecfg
