// What the POLEPROBE tests share: a private registry with POLEDRV registered
// and device keys written, the dialog with its message boxes, waits and file
// chooser answered by the test (or the waits and chooser it installs kept),
// and every call it makes on the control object recorded in order, with the
// cursor shown meanwhile.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QWheelEvent>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controlHost.h"
#include "poleprobeDialog.h"
#include "registry/registry.h"
#include "support/test_support.h"

namespace probetest {

using testsupport::BuildDir;

// Before QTEST_MAIN makes the application.
inline const bool kOffscreen = testsupport::DefaultToOffscreen();

inline const char kDeviceKeys[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\";

// A private registry (and an empty sysfs, so that no real port is mapped)
// while the object lives.
class PrivateRegistry {
 public:
  PrivateRegistry() {
    if (!dir_.Error().empty()) qFatal("%s", dir_.Error().c_str());
  }
  PrivateRegistry(const PrivateRegistry&) = delete;
  PrivateRegistry& operator=(const PrivateRegistry&) = delete;

  // A folder of the test's own for anything else it keeps.
  const std::string& Dir() const { return dir_.Root(); }
  // What the test did that could reach the machine's registry or sysfs.
  std::string Breach() const { return dir_.Breach(); }

  // build/lib/libPOLEDRV.so registered with build/bin/regsvr.
  static bool RegisterServer() { return testsupport::RegisterServer(); }

  // A device key with its ProgID and text values, as the setup utility writes it.
  static bool WriteDevice(const std::string& name, const std::string& progId,
                          const std::vector<std::pair<std::string, std::string>>& values = {}) {
    const std::string key = kDeviceKeys + name;
    if (host::RegSetString(host::HKEY_LOCAL_MACHINE, key, "", progId) != host::ERROR_SUCCESS) return false;
    for (const auto& [value, data] : values)
      if (host::RegSetString(host::HKEY_LOCAL_MACHINE, key, value, data) != host::ERROR_SUCCESS) return false;
    return true;
  }

 private:
  testsupport::PrivateDir dir_;
};

// The cursor the application shows now: the override cursor's shape, or
// Qt::ArrowCursor when there is none.
inline Qt::CursorShape ShownCursor() {
  const QCursor* cursor = QApplication::overrideCursor();
  return cursor ? cursor->shape() : Qt::ArrowCursor;
}

// A turn of the wheel over widget, which need not have the focus, by
// notches towards the user (down a list).
inline void TurnWheel(QWidget* widget, int notches) {
  const QPointF at = QRectF(widget->rect()).center();
  QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &wheel);
}

// What of the dialog's own a Probe leaves in place instead of answering it.
enum Installed { kAnswerAll = 0, kInstalledWaits = 1, kInstalledFileChooser = 2 };

// The dialog on a control; messages, waits and calls recorded.
class Probe {
 public:
  explicit Probe(host::IDispatch* control, int installed = kAnswerAll)
      : dialog_(std::make_unique<CPOLEPROBEDlg>(control)) {
    Hook(installed);
  }
  // On a new Line Display control object.
  Probe() {
    CreatedControl created = CreateControlObject();
    if (!created.control) qFatal("%s", qPrintable(created.error));
    dialog_ = std::make_unique<CPOLEPROBEDlg>(created.control);
    created.control->Release();
    Hook(kAnswerAll);
  }

  CPOLEPROBEDlg& operator*() { return *dialog_; }
  CPOLEPROBEDlg* operator->() { return dialog_.get(); }
  void Destroy() { dialog_.reset(); }

  // Calls, waits ("wait 200") and messages ("message CAPTION | TEXT") since
  // the last Take.
  QStringList Take() { return std::exchange(log_, {}); }
  const QStringList& Log() const { return log_; }
  QStringList Messages() const { return messages_; }
  QStringList TakeMessages() { return std::exchange(messages_, {}); }
  // The kind of each message, and the cursor shown while it was up.
  QList<MessageKind> MessageKinds() const { return kinds_; }
  QList<Qt::CursorShape> MessageCursors() const { return messageCursors_; }
  // The cursor shown when call (e.g. "ClaimDevice(1000)") was last made.
  Qt::CursorShape CursorAt(const QString& call) const { return callCursors_.value(call, Qt::BlankCursor); }
  // The threads message boxes were shown on.
  const std::vector<QThread*>& MessageThreads() const { return messageThreads_; }

  // The user picks device `name` in 1016.
  bool Choose(const QString& name) {
    auto* names = dialog_->ItemAs<QComboBox>(ctl::DeviceNames);
    const int index = names->findText(name);
    if (index < 0) return false;
    names->setCurrentIndex(index);
    dialog_->ChooseDevice(index);
    return true;
  }
  QString Text(int id) const {
    QWidget* w = dialog_->Item(id);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    return {};
  }
  void SetText(int id, const QString& text) { dialog_->ItemAs<QLineEdit>(id)->setText(text); }
  bool Enabled(int id) const { return dialog_->Item(id)->isEnabled(); }
  void Click(int id) { QTest::mouseClick(dialog_->ItemAs<QAbstractButton>(id), Qt::LeftButton); }
  void SetChosenFile(QString path) { chosenFile_ = std::move(path); }

 private:
  void Hook(int installed) {
    dialog_->SetMessageFunction([this](MessageKind kind, const QString& caption, const QString& text) {
      const QString line = QStringLiteral("message %1 | %2").arg(caption, text);
      messages_ << line;
      log_ << line;
      kinds_ << kind;
      messageCursors_ << ShownCursor();
      messageThreads_.push_back(QThread::currentThread());
    });
    if (!(installed & kInstalledWaits))
      dialog_->SetWaitFunction([this](int ms) { log_ << QStringLiteral("wait %1").arg(ms); });
    if (!(installed & kInstalledFileChooser)) dialog_->SetFileChooser([this] { return chosenFile_; });
    dialog_->Control().SetCallObserver([this](const QString& call) {
      log_ << call;
      callCursors_[call] = ShownCursor();
    });
    dialog_->OnInitDialog();
  }

  std::unique_ptr<CPOLEPROBEDlg> dialog_;
  QStringList log_;
  QStringList messages_;
  QList<MessageKind> kinds_;
  QList<Qt::CursorShape> messageCursors_;
  QMap<QString, Qt::CursorShape> callCursors_;
  std::vector<QThread*> messageThreads_;
  QString chosenFile_;
};

}  // namespace probetest
