// The host layer's message boxes as Qt message boxes, on the owner's thread.
#include "hostMessageBox.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "uiBridge.h"

namespace dialogs {

namespace {

HostMessageBoxes::Show PlainBox(QWidget* owner) {
  return [guarded = QPointer<QWidget>(owner)](const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, guarded.data());
    box.exec();
  };
}

}  // namespace

HostMessageBoxes::HostMessageBoxes(QWidget* owner, Show show) : bridge_(std::make_shared<UiBridge>(owner)) {
  if (!show) show = PlainBox(owner);
  previous_ = host::SetMessageBoxHandler(
      [bridge = bridge_, show = std::move(show)](const std::string& caption, const std::string& text) {
        const QString c = QString::fromStdString(caption), t = QString::fromStdString(text);
        if (bridge->OnTargetThread())
          show(c, t);
        else
          bridge->Post([show, c, t] { show(c, t); });
        return host::IDOK;
      });
}

HostMessageBoxes::~HostMessageBoxes() {
  bridge_->Detach();
  host::SetMessageBoxHandler(std::move(previous_));
}

}  // namespace dialogs
