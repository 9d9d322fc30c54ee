// The main dialog: its controls placed in dialog units of its font, start-up
// (code-page setting, device list), opening a device, power-state events,
// closing, the message boxes and the busy state. The button actions live in
// dialogActions.cpp.
#include "poleprobeDialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <concepts>
#include <cstdio>
#include <utility>

#include "controlHost.h"
#include "displayCheck.h"
#include "dialogUnits.h"
#include "hostMessageBox.h"
#include "oposConstants.h"
#include "programIcon.h"
#include "registry/registry.h"
#include "sys/debug.h"
#include "uiBridge.h"

namespace {

using dialogs::DialogUnits;
using dialogs::UiBridge;

constexpr char kDeviceKeys[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay";
constexpr char kCodePageKey[] = "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";
constexpr int kMaxDeviceName = 254;  // longer key names are not offered

// Waits of the opening and closing steps, and the claim's time-out.
constexpr int kClaimTimeoutMs = 1000;
constexpr int kAfterClaimMs = 4000;  // the display settles after its reset
constexpr int kBeforeCloseMs = 200;
constexpr int kBeforeCloseOnCloseBoxMs = 100;

constexpr int32_t kMarqueeUnitWaitAtOpen = 400;

using opos::OPOS_PN_ENABLED;
using opos::OPOS_SUE_POWER_OFF;
using opos::OPOS_SUE_POWER_OFF_OFFLINE;
using opos::OPOS_SUE_POWER_OFFLINE;
using opos::OPOS_SUE_POWER_ONLINE;

const QString kPowerCaption = QStringLiteral("ZT OPOS LineDisplay TestAP");
const QString kProgramCaption = QStringLiteral("POLEPROBE");

const int kDeviceControls[] = {ctl::Text,    ctl::DisplayText, ctl::DisplayTextAt, ctl::Blink,
                               ctl::Scroll1, ctl::Scroll2,     ctl::ClearText,     ctl::Column,
                               ctl::Row,     ctl::CharacterSetList, ctl::MapCharacterSet};

// A wait between calls that keeps the window drawn; what the user does
// meanwhile waits for the action to end.
void WaitDrawing(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// The one place that asks the control object why its last call failed
// (ILineDisplayControl::LastFailureReason). Until the control's interface
// has that member this gives no reason and each message keeps its text
// alone; once it has it, this calls it. When every build has it, the
// template can go and DriverReason call it directly.
template <class Control>
std::u16string LastFailureReasonOf(Control* control) {
  if constexpr (requires {
                  { control->LastFailureReason() } -> std::convertible_to<std::u16string>;
                })
    return control->LastFailureReason();
  else
    return {};
}

// The system's wording for the Win32 errors a registry read can give.
QString SystemErrorText(long code) {
  switch (code) {
    case 2: return QStringLiteral("The system cannot find the file specified.");
    case 5: return QStringLiteral("Access is denied.");
    case 13: return QStringLiteral("The data is invalid.");
    case 234: return QStringLiteral("More data is available.");
    case 1009: return QStringLiteral("The configuration registry database is corrupt.");
    default: return QStringLiteral("Error %1.").arg(code);
  }
}

}  // namespace

std::unique_ptr<QMessageBox> NewMessageBox(MessageKind kind, const QString& caption, const QString& text,
                                           QWidget* owner) {
  QMessageBox::Icon icon = QMessageBox::Information;
  if (kind == MessageKind::Warning) icon = QMessageBox::Warning;
  if (kind == MessageKind::Error) icon = QMessageBox::Critical;
  auto box = std::make_unique<QMessageBox>(icon, caption, text, QMessageBox::Ok, owner);
  box->button(QMessageBox::Ok)->setIcon(QIcon());
  return box;
}

CPOLEPROBEDlg::CPOLEPROBEDlg(host::IDispatch* control, QWidget* parent)
    : QDialog(parent), display_(std::make_unique<CLinedisplay1>(control)), bridge_(std::make_shared<UiBridge>(this)) {
  message_ = [this](MessageKind kind, const QString& caption, const QString& text) {
    NewMessageBox(kind, caption, text, this)->exec();
  };
  wait_ = WaitDrawing;
  chooseFile_ = [this] { return ChooseBitmapFile(); };
  calls_ = std::make_unique<ControlThread>();
  display_->SetCallRunner([calls = calls_.get()](const std::function<void()>& call) { calls->Run(call); });

  setObjectName(QStringLiteral("102"));
  setWindowTitle(QStringLiteral("VORNE LineDisplay OPOS Demo Utility"));
  setWindowIcon(dialogs::ProgramIcon());
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(9);
  setFont(font);
  // Group titles sit on the frame line, so that the frames keep the sizes
  // they are given and hold the controls placed in them.
  setStyleSheet(QStringLiteral(
      "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.6em; }"
      "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"));
  BuildControls();

  // The control raises its event on whatever thread the service object
  // reports from; the sink only queues it for this thread.
  if (host::SUCCEEDED(control->QueryInterface(linedisplay::IID_ILineDisplayControl, reinterpret_cast<void**>(&events_)))) {
    statusSink_ = NewStatusSink(bridge_, [this](int32_t status) { OnStatusUpdate(status); });
    events_->SetEventSink(statusSink_);
  } else {
    events_ = nullptr;
  }
  // The check needs the control's own interface.
  Item(ctl::Check)->setEnabled(false);

  // The service object's own message boxes appear over this dialog. One
  // raised on another thread is queued and answered OK at once, so that no
  // thread ever waits on this one.
  hostBoxes_ = std::make_unique<dialogs::HostMessageBoxes>(
      this, [this](const QString& caption, const QString& text) { ShowMessage(MessageKind::Information, caption, text); });

  EnableDeviceControls(false);
  ItemAs<QLabel>(ctl::SoVersion)->setText(QString());
  ItemAs<QLabel>(ctl::Version)->setText(QString::fromLatin1(kVersionLabel));
}

void CPOLEPROBEDlg::OnInitDialog() {
  ReadCodePageSetting();
  ListDevices();
}

CPOLEPROBEDlg::~CPOLEPROBEDlg() {
  bridge_->Detach();
  hostBoxes_.reset();
  if (events_) {
    events_->SetEventSink(nullptr);
    events_->Release();
  }
  if (statusSink_) statusSink_->Release();
  display_.reset();
}

QWidget* CPOLEPROBEDlg::Item(int id) const {
  auto found = items_.find(id);
  return found == items_.end() ? nullptr : found->second;
}

void CPOLEPROBEDlg::BuildControls() {
  const DialogUnits du(font());
  setFixedSize(du.Size(315, 290));
  auto place = [&](QWidget* w, int x, int y, int width, int height, int id = 0) {
    w->setGeometry(du.Rect(x, y, width, height));
    if (id) {
      w->setObjectName(QString::number(id));
      items_[id] = w;
    }
    return w;
  };
  auto group = [&](const char* title, int x, int y, int w, int h) {
    place(new QGroupBox(QString::fromLatin1(title), this), x, y, w, h)->lower();
  };
  auto label = [&](const char* text, int x, int y, int w, int h, int id = 0) {
    return place(new QLabel(QString::fromLatin1(text), this), x, y, w, h, id);
  };
  auto button = [&](const char* text, int x, int y, int w, int h, int id, void (CPOLEPROBEDlg::*action)()) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    place(b, x, y, w, h, id);
    connect(b, &QPushButton::clicked, this, action);
    return b;
  };
  // A drop-down list is as high as its font needs; the height of the
  // template counts the open list too.
  // The lists change on a click or on keys while they have the focus, never
  // by a turn of the wheel over them: choosing a device closes the open one
  // and opens the other, choosing a character set erases the text.
  auto combo = [&](int x, int y, int w, int id) {
    auto* c = new QComboBox(this);
    place(c, x, y, w, 12, id);
    c->resize(c->width(), c->sizeHint().height());
    c->setFocusPolicy(Qt::StrongFocus);
    c->installEventFilter(this);
    return c;
  };

  group("Character Set", 7, 7, 188, 50);
  label("Select Character Set", 12, 15, 94, 13);
  auto* sets = combo(12, 30, 177, ctl::CharacterSetList);
  connect(sets, &QComboBox::activated, this, &CPOLEPROBEDlg::ChooseCharacterSet);
  auto* map = new QCheckBox(QStringLiteral("MapCharacterSet"), this);
  place(map, 12, 42, 95, 10, ctl::MapCharacterSet);
  connect(map, &QCheckBox::clicked, this, &CPOLEPROBEDlg::OnMapCharacterSet);

  group("Select Device Name", 201, 7, 107, 28);
  auto* names = combo(206, 18, 94, ctl::DeviceNames);
  connect(names, &QComboBox::activated, this, &CPOLEPROBEDlg::ChooseDevice);
  label("SO Version", 207, 37, 80, 8, ctl::SoVersion);
  label("Screen Mode", 207, 52, 67, 8, ctl::ScreenModeLabel);
  auto* modes = combo(207, 62, 65, ctl::ScreenModes);
  connect(modes, &QComboBox::activated, this, &CPOLEPROBEDlg::ChooseScreenMode);
  button("Check Display", 206, 83, 94, 14, ctl::Check, &CPOLEPROBEDlg::OnCheck);

  place(new QLineEdit(this), 12, 60, 177, 14, ctl::Text);
  button("DisplayText", 12, 83, 109, 14, ctl::DisplayText, &CPOLEPROBEDlg::OnDisplayText);

  group("Display Text At", 7, 101, 191, 45);
  button("DisplayTextAt", 12, 119, 109, 14, ctl::DisplayTextAt, &CPOLEPROBEDlg::OnDisplayTextAt);
  label("Column", 126, 110, 30, 8);
  place(new QLineEdit(QStringLiteral("0"), this), 126, 119, 30, 14, ctl::Column);
  label("0~19", 126, 135, 30, 8);
  label("Row", 162, 110, 30, 8);
  place(new QLineEdit(QStringLiteral("0"), this), 162, 119, 30, 14, ctl::Row);
  label("0~1", 162, 135, 30, 8);

  button("Blink Characters", 14, 152, 109, 14, ctl::Blink, &CPOLEPROBEDlg::OnBlink);
  group("Marquee", 7, 170, 122, 43);
  button("Scrolling Text Line 1", 12, 179, 109, 14, ctl::Scroll1, &CPOLEPROBEDlg::OnScrollLine1);
  button("Scrolling Text Line 2", 12, 197, 109, 14, ctl::Scroll2, &CPOLEPROBEDlg::OnScrollLine2);
  button("Clear Text", 14, 219, 109, 14, ctl::ClearText, &CPOLEPROBEDlg::OnClearText);

  auto* path = new QLineEdit(this);
  path->setReadOnly(true);
  place(path, 14, 240, 108, 12, ctl::BitmapPath);
  button("Open File", 130, 241, 40, 12, ctl::OpenFile, &CPOLEPROBEDlg::OnOpenFile);
  button("DisplayBitmap", 177, 241, 64, 12, ctl::DisplayBitmap, &CPOLEPROBEDlg::OnDisplayBitmap)->setEnabled(false);
  HideModelControls();

  auto* exit = button("Exit", 128, 269, 46, 14, ctl::Exit, &CPOLEPROBEDlg::OnExit);
  exit->setDefault(true);
  label("", 227, 271, 81, 12, ctl::Version);
  place(new QWidget(this), 150, 277, 6, 6, ctl::LineDisplay)->hide();

  // Where the system menu would carry it: the window's context menu and F1.
  auto* about = new QAction(QStringLiteral("&About POLEPROBE..."), this);
  about->setShortcut(QKeySequence::HelpContents);
  connect(about, &QAction::triggered, this, &CPOLEPROBEDlg::ShowAbout);
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

void CPOLEPROBEDlg::ReadCodePageSetting() {
  host::HKEY key = nullptr;
  long status = host::RegOpenKey(host::HKEY_LOCAL_MACHINE, kCodePageKey, host::KEY_READ, &key);
  if (status == host::ERROR_SUCCESS) {
    host::DWORD size = 0;
    status = host::RegQueryValue(key, "ACP", nullptr, nullptr, &size);
    if (status == host::ERROR_SUCCESS) {
      std::vector<uint8_t> data(size + 2);
      status = host::RegQueryValue(key, "ACP", nullptr, data.data(), &size);
    }
    host::RegCloseKey(key);
  }
  // Nothing uses the number; a setting that cannot be read is only reported.
  if (status != host::ERROR_SUCCESS)
    ShowMessage(MessageKind::Warning, QStringLiteral("ZT Pole Display TESTAP"), SystemErrorText(status));
}

void CPOLEPROBEDlg::ListDevices() {
  auto* list = ItemAs<QComboBox>(ctl::DeviceNames);
  host::HKEY key = nullptr;
  if (host::RegOpenKey(host::HKEY_LOCAL_MACHINE, kDeviceKeys, host::KEY_READ, &key) != host::ERROR_SUCCESS) return;
  host::DWORD count = 0;
  host::RegQueryInfoKey(key, &count, nullptr, nullptr, nullptr, nullptr);
  for (host::DWORD i = 0; i < count; ++i) {
    char name[4 * kMaxDeviceName + 4];
    host::DWORD length = sizeof name;
    if (host::RegEnumKey(key, i, name, &length) != host::ERROR_SUCCESS) continue;
    const QString device = QString::fromUtf8(name, static_cast<qsizetype>(length));
    if (device.size() > kMaxDeviceName) continue;
    int at = 0;  // the list is kept sorted, regardless of case
    while (at < list->count() && QString::compare(list->itemText(at), device, Qt::CaseInsensitive) <= 0) ++at;
    list->insertItem(at, device);
  }
  host::RegCloseKey(key);
  list->setCurrentIndex(-1);
}

CPOLEPROBEDlg::BusyScope::BusyScope(CPOLEPROBEDlg* dialog) : dialog_(dialog) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ++dialog_->busy_;
}

CPOLEPROBEDlg::BusyScope::~BusyScope() {
  QApplication::restoreOverrideCursor();
  if (--dialog_->busy_ > 0) return;
  for (int32_t status : std::exchange(dialog_->pendingStatus_, {})) dialog_->OnStatusUpdate(status);
}

void CPOLEPROBEDlg::Run(const std::function<void()>& action) {
  BusyScope busy(this);
  try {
    action();
  } catch (const DispatchError& e) {
    std::fprintf(stderr, "poleprobe: %s\n", e.what());
  }
}

void CPOLEPROBEDlg::ShowMessage(MessageKind kind, const QString& caption, const QString& text) {
  // A message waits for the user, not the user for the dialog.
  if (busy_) QApplication::setOverrideCursor(Qt::ArrowCursor);
  message_(kind, caption, text);
  if (busy_) QApplication::restoreOverrideCursor();
}

bool CPOLEPROBEDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && qobject_cast<QComboBox*>(watched)) return true;
  return QDialog::eventFilter(watched, event);
}

QString CPOLEPROBEDlg::ChooseBitmapFile() {
  QFileDialog chooser(this, QStringLiteral("Open"));
  chooser.setObjectName(QStringLiteral("bitmapFile"));
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setNameFilters({QStringLiteral("Monochrome Bitmap (*.bmp)"), QStringLiteral("All Files (*)")});
  chooser.setDefaultSuffix(QStringLiteral("bmp"));
  chooser.setSizeGripEnabled(true);
  if (chooser.exec() != QDialog::Accepted) return {};
  const QStringList chosen = chooser.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}

QString CPOLEPROBEDlg::DriverReason() {
  if (!events_) return {};
  std::u16string reason;
  calls_->Run([&] { reason = LastFailureReasonOf(events_); });
  return QString::fromStdU16String(reason);
}

QString CPOLEPROBEDlg::WithReason(const QString& text) {
  const QString reason = DriverReason().trimmed();
  return reason.isEmpty() ? text : text + QStringLiteral("\n\n") + reason;
}

void CPOLEPROBEDlg::EnableDeviceControls(bool enable) {
  for (int id : kDeviceControls) Item(id)->setEnabled(enable);
}

void CPOLEPROBEDlg::HideModelControls() {
  for (int id : {ctl::ScreenModes, ctl::ScreenModeLabel, ctl::BitmapPath, ctl::OpenFile, ctl::DisplayBitmap})
    Item(id)->hide();
}

void CPOLEPROBEDlg::ChooseDevice(int index) {
  const QString name = ItemAs<QComboBox>(ctl::DeviceNames)->itemText(index);
  Item(ctl::Check)->setEnabled(events_ != nullptr);
  Run([&] { OpenChosenDevice(name); });
}

QString CPOLEPROBEDlg::CaptionPrefix(const QString& name) const {
  return name.startsWith(QLatin1String("ZT")) ? QStringLiteral("ZT Pole Display TESTAP - ")
                                              : QStringLiteral("VORNE LineDisplay TESTAP - ");
}

void CPOLEPROBEDlg::OnCheck() {
  const QString name = ItemAs<QComboBox>(ctl::DeviceNames)->currentText();
  if (name.isEmpty() || !events_) return;
  displaycheck::Findings findings;
  Run([&] {
    const bool wasOpen = openDevice_ == name;
    // The check claims the display itself.
    if (!openDevice_.isEmpty()) {
      ClearTextAction();
      CloseDevice(kBeforeCloseMs);
    }
    ForgetOpenDevice();
    displaycheck::Options options;
    options.deviceName = name.toStdU16String();
    options.claimTimeoutMs = kClaimTimeoutMs;
    // The check's own claim reports power states of its own; they are not
    // the dialog's device's.
    calls_->Run([&] {
      events_->SetEventSink(nullptr);
      findings = displaycheck::CheckDisplay(*events_, options);
      events_->SetEventSink(statusSink_);
    });
    const bool works = findings.verdict == displaycheck::Verdict::Works;
    // A paragraph a finding, in the message box's proportional font.
    QString text = QStringLiteral("Check of %1:").arg(name);
    for (const displaycheck::Finding& finding : findings.lines) {
      const char* mark = finding.level == displaycheck::Level::Ok     ? "OK"
                         : finding.level == displaycheck::Level::Note ? "Note"
                                                                      : "Problem";
      text += QStringLiteral("\n\n%1 (%2): %3")
                  .arg(QString::fromLatin1(mark), QString::fromStdString(finding.topic),
                       QString::fromStdString(finding.text));
    }
    text += QStringLiteral("\n\nResult: ") + QString::fromStdString(findings.Result()) + QLatin1Char('.');
    ShowMessage(works ? MessageKind::Information : MessageKind::Warning, CaptionPrefix(name) + QStringLiteral(" CHECK"),
                text);
    if (wasOpen && works) OpenChosenDevice(name);
  });
}

void CPOLEPROBEDlg::OpenChosenDevice(const QString& name) {
  if (!openDevice_.isEmpty() && name == openDevice_) return;
  if (deviceSelected_) {
    ClearTextAction();
    CloseDevice(kBeforeCloseMs);
  }
  openDevice_.clear();
  deviceSelected_ = true;

  characterSetChoice_ = 0;
  ItemAs<QLineEdit>(ctl::Text)->clear();
  ItemAs<QCheckBox>(ctl::MapCharacterSet)->setChecked(false);
  mapFlag_ = false;
  EnableDeviceControls(false);
  HideModelControls();

  CLinedisplay1& d = *display_;
  d.Close();
  d.Open(name);
  captionPrefix_ = CaptionPrefix(name);
  int32_t rc = d.GetResultCode();
  if (rc != linedisplay::OPOS_SUCCESS) {
    ShowMessage(MessageKind::Error, captionPrefix_ + QStringLiteral(" OPEN Error"),
                WithReason(QStringLiteral("This device has not been registered, or cannot use.\nResultCode=%1").arg(rc)));
    return OpenFailed();
  }
  ItemAs<QLabel>(ctl::SoVersion)->setText(QStringLiteral("SO Version %1").arg(d.GetServiceObjectDescription().mid(28, 8)));

  d.ClaimDevice(kClaimTimeoutMs);
  rc = d.GetResultCode();
  if (rc != linedisplay::OPOS_SUCCESS) {
    const int32_t extended = d.GetResultCodeExtended();
    ShowMessage(MessageKind::Error, captionPrefix_ + QStringLiteral(" CLAIM Error"),
                WithReason(QStringLiteral(
                               "Fails to get the exclusive right for the device.\nResultCode=%1\nResultCodeExtended=%2")
                               .arg(rc)
                               .arg(extended)));
    return OpenFailed();
  }
  Wait(kAfterClaimMs);
  if (d.GetCapPowerReporting() != 0) d.SetPowerNotify(OPOS_PN_ENABLED);

  d.SetDeviceEnabled(true);
  rc = d.GetResultCode();
  if (rc != linedisplay::OPOS_SUCCESS) {
    ShowMessage(MessageKind::Error, captionPrefix_ + QStringLiteral(" ENABLE Error"),
                WithReason(QStringLiteral("Now the device is disable to use.\nResultCode=%1").arg(rc)));
    return OpenFailed();
  }

  EnableDeviceControls(true);
  openDevice_ = name;
  firmware_ = d.GetDeviceDescriptors();
  descriptionTail_ = d.GetDeviceDescription().right(17);
  if (name == kBitmapDevice && descriptionTail_ == kBuiltInTableTail) {
    for (int id : {ctl::BitmapPath, ctl::OpenFile, ctl::DisplayBitmap}) Item(id)->show();
  }
  const bool screenModes = OffersScreenModes(name, descriptionTail_);
  if (screenModes) {
    Item(ctl::ScreenModes)->show();
    Item(ctl::ScreenModeLabel)->show();
  }
  d.SetMarqueeUnitWait(kMarqueeUnitWaitAtOpen);
  CreateMarqueeWindows();
  BuildCharacterSetList(name);
  d.SetMapCharacterSet(true);
  currentCodePage_ = 437;
  d.SetCurrentWindow(0);
  d.ClearText();
  if (screenModes) BuildScreenModeList();
}

void CPOLEPROBEDlg::OpenFailed() {
  ForgetOpenDevice();
  display_->Close();
}

void CPOLEPROBEDlg::ForgetOpenDevice() {
  openDevice_.clear();
  EnableDeviceControls(false);
  HideModelControls();
}

void CPOLEPROBEDlg::CreateMarqueeWindows() {
  CLinedisplay1& d = *display_;
  deviceRows_ = d.GetDeviceRows();
  deviceColumns_ = d.GetDeviceColumns();
  const int32_t c = deviceColumns_;
  d.CreateWindow(0, 0, 1, c, 1, c * 3 / 2);
  d.CreateWindow(1, 0, 1, c, 1, c * 2);
  d.SetCurrentWindow(0);
}

void CPOLEPROBEDlg::CloseDevice(int waitMs) {
  Wait(waitMs);
  display_->Close();
}

void CPOLEPROBEDlg::OnStatusUpdate(int32_t status) {
  // An action under way finds the controls as it left them; the update follows it.
  if (busy_) {
    pendingStatus_.push_back(status);
    return;
  }
  if (status == OPOS_SUE_POWER_ONLINE) {
    EnableDeviceControls(true);
    ShowMessage(MessageKind::Information, kPowerCaption, QStringLiteral("The device is powered ON."));
    return;
  }
  EnableDeviceControls(false);
  const auto off = [&](const char* text) { ShowMessage(MessageKind::Warning, kPowerCaption, QString::fromLatin1(text)); };
  switch (status) {
    case OPOS_SUE_POWER_OFF: off("The device is powered OFF"); break;
    case OPOS_SUE_POWER_OFFLINE: off("The device is OFFLINE"); break;
    case OPOS_SUE_POWER_OFF_OFFLINE: off("The device is powered OFF or OFFLINE."); break;
    default: break;
  }
}

// A box that cannot be edited (no device open) is not read: its number
// could never be put right, and Exit would be refused for good.
bool CPOLEPROBEDlg::ReadNumbers() {
  for (auto [id, number] : {std::pair{ctl::Column, &column_}, std::pair{ctl::Row, &row_}}) {
    auto* box = ItemAs<QLineEdit>(id);
    if (!box->isEnabled()) continue;
    bool whole = false;
    const int value = box->text().trimmed().toInt(&whole);
    if (!whole) {
      ShowMessage(MessageKind::Warning, kProgramCaption, QStringLiteral("Enter an integer."));
      box->setFocus();
      box->selectAll();
      refusedBox_ = box;
      return false;
    }
    *number = value;
  }
  return true;
}

void CPOLEPROBEDlg::OnExit() {
  Run([&] {
    ClearTextAction();
    CloseDevice(kBeforeCloseMs);
  });
  // The numbers are taken while their boxes are still open to correction.
  const bool numbers = ReadNumbers();
  ForgetOpenDevice();
  if (numbers) accept();
}

void CPOLEPROBEDlg::closeEvent(QCloseEvent* event) {
  // Not in the middle of an action: its calls would run on a closed device.
  if (busy_) {
    event->ignore();
    return;
  }
  Run([&] {
    ClearTextAction();
    CloseDevice(kBeforeCloseOnCloseBoxMs);
    if (deviceSelected_) {
      ClearTextAction();
      CloseDevice(kBeforeCloseMs);
    }
  });
  ForgetOpenDevice();
  QDialog::closeEvent(event);
}

void CPOLEPROBEDlg::ShowAbout() {
  dialogs::CAboutDlg about(kAboutText, this);
  about.exec();
}
