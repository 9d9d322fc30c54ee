// What the POLEPROBE tests share: a private registry with POLEDRV registered
// and device keys written, the dialog with its message boxes, waits and file
// chooser answered by the test, and every call it makes on the control
// object recorded in order.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTest>
#include <QThread>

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

// The dialog on a control; messages, waits and calls recorded.
class Probe {
 public:
  explicit Probe(host::IDispatch* control) : dialog_(std::make_unique<CPOLEPROBEDlg>(control)) { Hook(); }
  // On a new Line Display control object.
  Probe() {
    CreatedControl created = CreateControlObject();
    if (!created.control) qFatal("%s", qPrintable(created.error));
    dialog_ = std::make_unique<CPOLEPROBEDlg>(created.control);
    created.control->Release();
    Hook();
  }

  CPOLEPROBEDlg& operator*() { return *dialog_; }
  CPOLEPROBEDlg* operator->() { return dialog_.get(); }
  void Destroy() { dialog_.reset(); }

  // Calls, waits ("wait 200") and messages ("message CAPTION | TEXT") since
  // the last Take.
  QStringList Take() { return std::exchange(log_, {}); }
  QStringList Messages() const { return messages_; }
  QStringList TakeMessages() { return std::exchange(messages_, {}); }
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
  void Hook() {
    dialog_->SetMessageFunction([this](const QString& caption, const QString& text) {
      const QString line = QStringLiteral("message %1 | %2").arg(caption, text);
      messages_ << line;
      log_ << line;
      messageThreads_.push_back(QThread::currentThread());
    });
    dialog_->SetWaitFunction([this](int ms) { log_ << QStringLiteral("wait %1").arg(ms); });
    dialog_->SetFileChooser([this] { return chosenFile_; });
    dialog_->Control().SetCallObserver([this](const QString& call) { log_ << call; });
    dialog_->OnInitDialog();
  }

  std::unique_ptr<CPOLEPROBEDlg> dialog_;
  QStringList log_;
  QStringList messages_;
  std::vector<QThread*> messageThreads_;
  QString chosenFile_;
};

}  // namespace probetest
