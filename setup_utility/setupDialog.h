// CPOLECFGDlg: POLECFG's main dialog. The installer picks a display model,
// names the device, picks its port and baud rate, and writes the device entry
// the service object and the control object read (Setup), or deletes it.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "aboutDialog.h"
#include "deviceRegistry.h"
#include "deviceSetup.h"

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;

namespace polecfg {

// Control ids; every control carries its id as its object name.
enum ControlId : int {
  kIdSetup = 1,
  kIdExit = 2,
  kIdDeviceName = 1000,
  kIdPort = 1001,
  kIdBaudRate = 1002,
  kIdDeviceModel = 1003,
  kIdDelete = 1004,
  kIdVersion = 1005,
};

// System-menu commands. The low four bits of a system command are the
// window system's own and are ignored when it is dispatched.
inline constexpr int kIdAboutCommand = 16;
inline constexpr int kScMinimize = 0xF020;
inline constexpr int kScClose = 0xF060;

inline constexpr char kDialogCaption[] = "OPOS LineDisplay Setup Utility";
inline constexpr char kAboutMenuEntry[] = "&About POLECFG...";
inline constexpr dialogs::AboutText kAboutText{"About POLECFG", "POLECFG, Version 1.1.5", kRightsNotice};

// What a message box says, shown by its icon.
enum class MessageKind { Information, Warning, Error };

class CPOLECFGDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CPOLECFGDlg(QWidget* parent = nullptr);

  // Every message goes through this; by default a message box owned by the
  // dialog with the icon of its kind and an OK button. Tests record them.
  using MessageFunction = std::function<void(MessageKind kind, const QString& caption, const QString& text)>;
  void SetMessageFunction(MessageFunction show) { show_ = std::move(show); }

  // The About entry opens the About box modally; other commands get the
  // default handling.
  void OnSysCommand(int command);
  // The dialog's system menu; it pops up on a right click on the dialog.
  QMenu* SystemMenu() const { return systemMenu_; }

  host::LONG LastResult() const { return lastResult_; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Keeps the mouse wheel off the lists.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void CreateSystemMenu();
  void FillDeviceNames();
  void FillPorts();
  void OnModelChanged(int position);
  void OnSetup();
  void OnDelete();
  std::u16string TakeBoxText(const QComboBox* box) const;
  // Shows what Setup or Delete ended with and keeps its registry result.
  void Show(Outcome outcome);

  CDeviceRegistry registry_;
  QComboBox* models_ = nullptr;
  QComboBox* deviceNames_ = nullptr;
  QComboBox* ports_ = nullptr;
  QComboBox* baudRates_ = nullptr;
  QLabel* version_ = nullptr;
  QMenu* systemMenu_ = nullptr;
  MessageFunction show_;

  // What the last Setup or Delete worked with.
  std::u16string model_, deviceName_, port_, baudRate_;
  std::u16string message_;
  host::LONG lastResult_ = host::ERROR_SUCCESS;
};

}  // namespace polecfg
