// CPOLEPROBEDlg: the main dialog of POLEPROBE. It lists the configured line
// displays, opens, claims and enables the chosen one through the control
// object, and exercises it with its buttons; power-state events of the
// control enable and disable the buttons.
//
// The dialog's code runs on its thread; the calls on the control are made on
// a thread of their own (ControlThread) while the window keeps being drawn
// and shows a wait cursor, and the waits between calls keep it drawn too.
// Message boxes, waits and the file chooser go through replaceable
// functions, so that a test can answer them.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "aboutDialog.h"
#include "deviceChoices.h"
#include "lineDisplay1.h"
#include "lineDisplayControl.h"

class ControlThread;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
namespace dialogs {
class HostMessageBoxes;
class UiBridge;
}  // namespace dialogs

// Control ids; each control's object name is its id.
namespace ctl {
constexpr int CharacterSetList = 1000;
constexpr int DisplayText = 1001;
constexpr int DisplayTextAt = 1002;
constexpr int Text = 1003;
constexpr int Column = 1004;
constexpr int Blink = 1005;
constexpr int Scroll1 = 1006;
constexpr int Scroll2 = 1007;
constexpr int Row = 1009;
constexpr int ClearText = 1011;
constexpr int LineDisplay = 1012;
constexpr int MapCharacterSet = 1013;
constexpr int DeviceNames = 1016;
constexpr int BitmapPath = 1017;
constexpr int OpenFile = 1018;
constexpr int DisplayBitmap = 1019;
constexpr int ScreenModes = 1022;
constexpr int ScreenModeLabel = 1023;
constexpr int SoVersion = 1024;
constexpr int Version = 1025;
// This dialog's own: the display check (display_check/).
constexpr int Check = 1026;
constexpr int Exit = 1;
}  // namespace ctl

// The dialog's version label, which poleprobe --version names too.
inline constexpr char kVersionLabel[] = "Verson 4.1.5.0";
// What the About box says.
inline constexpr dialogs::AboutText kAboutText{"About POLEPROBE", "POLEPROBE Version 4.1.5.0",
                                               "Copyright (C) 2026 the POLEDRV developers"};

// What a message box says, shown by its icon.
enum class MessageKind { Information, Warning, Error };

// The dialog's message box: the icon of its kind, an OK button, owned by owner.
std::unique_ptr<QMessageBox> NewMessageBox(MessageKind kind, const QString& caption, const QString& text,
                                           QWidget* owner);

class CPOLEPROBEDlg : public QDialog {
  Q_OBJECT

 public:
  using MessageFunction = std::function<void(MessageKind kind, const QString& caption, const QString& text)>;
  using WaitFunction = std::function<void(int ms)>;
  // The path of the bitmap chosen; empty when the choice was cancelled.
  using FileChooser = std::function<QString()>;

  // control: the Line Display control object's dispatch interface (a
  // reference is taken). Its StatusUpdateEvent is connected when it offers
  // the control's own interface.
  explicit CPOLEPROBEDlg(host::IDispatch* control, QWidget* parent = nullptr);
  ~CPOLEPROBEDlg() override;

  // The start-up steps that may already show a message: reading the
  // code-page setting and listing the configured devices. Called once,
  // after the replaceable functions are set.
  void OnInitDialog();

  void SetMessageFunction(MessageFunction show) { message_ = std::move(show); }
  void SetWaitFunction(WaitFunction wait) { wait_ = std::move(wait); }
  void SetFileChooser(FileChooser choose) { chooseFile_ = std::move(choose); }
  CLinedisplay1& Control() { return *display_; }

  QWidget* Item(int id) const;
  template <class T>
  T* ItemAs(int id) const { return qobject_cast<T*>(Item(id)); }

  // What the dialog keeps.
  QString OpenDevice() const { return openDevice_; }
  int WindowNumber() const { return windowNumber_; }
  int32_t CurrentCodePage() const { return currentCodePage_; }
  bool MapFlag() const { return mapFlag_; }
  const std::vector<CharacterSetEntry>& CharacterSets() const { return characterSets_; }
  QString BitmapPath() const { return bitmapPath_; }
  uint32_t BitmapWidth() const { return bitmapWidth_; }

  // The user's actions.
  void ChooseDevice(int index);
  void OnDisplayText();
  void OnDisplayTextAt();
  void OnBlink();
  void OnScrollLine1();
  void OnScrollLine2();
  void OnClearText();
  void OnExit();
  void ChooseCharacterSet(int index);
  void OnMapCharacterSet();
  void ChooseScreenMode(int index);
  void OnOpenFile();
  void OnDisplayBitmap();
  // The display check on the chosen device: the open device is closed
  // first, the findings shown in a message, and a device that was open and
  // works is opened again.
  void OnCheck();
  void ShowAbout();
  // The control's StatusUpdateEvent, on the dialog's thread.
  void OnStatusUpdate(int32_t status);

  // Shows a message box owned by the dialog (or whatever replaced it).
  void ShowMessage(MessageKind kind, const QString& caption, const QString& text);

  // Text longer than this is cut: the dialog's text buffer holds 1024
  // UTF-16 units including the terminating NUL.
  static constexpr int kMaxText = 1023;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Keeps the mouse wheel off the lists.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void ReadCodePageSetting();
  void ListDevices();
  // Runs one action under a wait cursor; a call the control object refuses
  // ends it there. Status updates that arrive meanwhile are handled after it.
  void Run(const std::function<void()>& action);
  // While alive, the dialog is busy: the wait cursor shows and status
  // updates wait; the last one to go handles them.
  class BusyScope {
   public:
    explicit BusyScope(CPOLEPROBEDlg* dialog);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    CPOLEPROBEDlg* dialog_;
  };
  void RunWithTextButtonsDisabled(const std::function<void()>& action);
  void Wait(int ms) { wait_(ms); }
  QString ChooseBitmapFile();

  void OpenChosenDevice(const QString& name);
  QString CaptionPrefix(const QString& name) const;
  void OpenFailed();
  // The message text of a failed call, with the driver's reason under it.
  QString WithReason(const QString& text);
  // The driver's reason for the last call that failed; empty when it gives none.
  QString DriverReason();
  // After Close: no device is open, and none of its controls can be used.
  void ForgetOpenDevice();
  void EnableDeviceControls(bool enable);
  void HideModelControls();
  void CreateMarqueeWindows();
  void BuildCharacterSetList(const QString& deviceName);
  void BuildScreenModeList();

  // Common steps of the text buttons.
  void StopRunningMarquee();
  void ResetMarqueeWindow();
  QString TakeText() const;
  void CharacterSetForText();
  void ClearTextAction();
  void CloseDevice(int waitMs);
  // The numbers of 1004 and 1009; false after the "Enter an integer." prompt.
  bool ReadNumbers();

  std::map<int, QWidget*> items_;
  std::unique_ptr<ControlThread> calls_;  // before display_: it outlives the control's use
  std::unique_ptr<CLinedisplay1> display_;
  linedisplay::ILineDisplayControl* events_ = nullptr;  // held with a reference
  host::IDispatch* statusSink_ = nullptr;               // held with a reference; set on events_
  std::shared_ptr<dialogs::UiBridge> bridge_;
  std::unique_ptr<dialogs::HostMessageBoxes> hostBoxes_;
  MessageFunction message_;
  WaitFunction wait_;
  FileChooser chooseFile_;

  int busy_ = 0;                         // actions under way (nested ones count)
  std::vector<int32_t> pendingStatus_;   // status updates that came meanwhile
  QPointer<QWidget> refusedBox_;         // the number box the last prompt pointed at

  bool deviceSelected_ = false;
  QString openDevice_;
  QString captionPrefix_;
  int windowNumber_ = 0;
  bool marqueeWasRunning_ = false;
  int32_t currentCodePage_ = 437;
  int32_t deviceColumns_ = 0;
  int32_t deviceRows_ = 0;
  int32_t firmware_ = 0;
  QString descriptionTail_;
  std::vector<CharacterSetEntry> characterSets_;
  int characterSetChoice_ = 0;
  bool mapFlag_ = false;
  int screenModeIndex_ = 0;
  QString bitmapPath_;
  uint32_t bitmapWidth_ = 0;
  int column_ = 0;
  int row_ = 0;
};
