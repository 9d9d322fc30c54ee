// The main dialog: its controls laid out in dialog units, the lists filled
// once at start, and Setup and Delete over CDeviceRegistry.
#include "setupDialog.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <utility>

#include "aboutDialog.h"
#include "ansiText.h"
#include "dialogUnits.h"
#include "programIcon.h"
#include "sys/codepage.h"

namespace polecfg {

using namespace host;

namespace {

constexpr int kDialogWidth = 201, kDialogHeight = 171;  // dialog units

// A typed name or port is read as ANSI text into a buffer of this many
// bytes, so it keeps at most 19 characters.
constexpr size_t kTypedTextBuffer = 20;

// Height of one entry of a dropped-down list, in dialog units.
constexpr int kListEntryHeight = 8;

constexpr std::u16string_view kModels[] = {u"KR412", u"KR472", u"KR517", u"KRM517", u"KR605", u"KN640"};
// Choosing this model preselects the fast baud rate.
constexpr int kFastBaudModel = 4;
constexpr std::u16string_view kBaudRates[] = {u"9600", u"19200"};

constexpr char16_t kDescriptionStart[] = u"VORNE LineDisplay OPOS Service Object, ";
constexpr char16_t kUnnamedDevice[] = u"Please enter a device name.";
constexpr char16_t kNeedRights[] = u"Run POLECFG with the rights to write the machine registry.";

QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

std::u16string U(const QString& text) { return text.toStdU16String(); }

std::u16string Number(long value) { return U(QString::number(value)); }

struct Control {
  int id;
  const char* label;  // shown right-aligned to the left of the control; null for none
  int x, y, cx, cy;   // dialog units; a combo box's height includes its list
};

constexpr Control kModelBox{kIdDeviceModel, "Device Model:", 72, 18, 102, 66};
constexpr Control kNameBox{kIdDeviceName, "Device name:", 72, 42, 102, 116};
constexpr Control kPortBox{kIdPort, "Port:", 72, 66, 102, 72};
constexpr Control kBaudBox{kIdBaudRate, "Baud rate:", 71, 90, 102, 58};
constexpr Control kSetupButton{kIdSetup, nullptr, 71, 110, 50, 14};
constexpr Control kDeleteButton{kIdDelete, nullptr, 123, 110, 50, 14};
constexpr Control kExitButton{kIdExit, nullptr, 72, 150, 50, 14};
constexpr Control kVersionText{kIdVersion, nullptr, 135, 151, 59, 13};

// Left edge of the labels and their gap to the box, in dialog units.
constexpr int kLabelLeft = 4, kLabelGap = 4;

}  // namespace

CPOLECFGDlg::CPOLECFGDlg(QWidget* parent) : QDialog(parent) {
  show_ = [this](MessageKind kind, const QString& caption, const QString& text) {
    const QMessageBox::Icon icon = kind == MessageKind::Error     ? QMessageBox::Critical
                                   : kind == MessageKind::Warning ? QMessageBox::Warning
                                                                  : QMessageBox::Information;
    QMessageBox box(icon, caption, text, QMessageBox::Ok, this);
    box.exec();
  };
  setWindowTitle(QString::fromLatin1(kDialogCaption));
  setFont(DialogFont());
  resize(DialogUnits(font()).Size(kDialogWidth, kDialogHeight));
  CreateControls();
  CreateSystemMenu();
  setWindowIcon(ProgramIcon());
  version_->setText(QString::fromLatin1(kVersionLabel));

  for (size_t i = 0; i < std::size(kModels); ++i) models_->insertItem(static_cast<int>(i), Q(kModels[i]));
  models_->setCurrentIndex(0);
  FillDeviceNames();
  FillPorts();
  for (size_t i = 0; i < std::size(kBaudRates); ++i)
    baudRates_->insertItem(static_cast<int>(i), Q(kBaudRates[i]));
  baudRates_->setCurrentIndex(0);

  connect(models_, &QComboBox::currentIndexChanged, this, &CPOLECFGDlg::OnModelChanged);
}

void CPOLECFGDlg::CreateControls() {
  const DialogUnits du(font());
  // Controls are made in tab order.
  auto box = [&](const Control& c, bool editable) {
    auto* label = new QLabel(QString::fromLatin1(c.label), this);
    label->setObjectName(QStringLiteral("label%1").arg(c.id));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* combo = new QComboBox(this);
    combo->setObjectName(QString::number(c.id));
    combo->setEditable(editable);
    // A list changes on a click or on keys while it has the focus, never by
    // a turn of the wheel over it: a model changed on the way to Setup would
    // be written unseen.
    combo->setFocusPolicy(Qt::StrongFocus);
    combo->installEventFilter(this);
    if (editable) {
      // Typed text stays as typed: no completion from the list, and the
      // list keeps the entries it was filled with.
      combo->setCompleter(nullptr);
      combo->setInsertPolicy(QComboBox::NoInsert);
    }
    const int height = combo->sizeHint().height();
    combo->setGeometry(du.X(c.x), du.Y(c.y), du.X(c.cx), height);
    combo->setMaxVisibleItems(std::max(1, (du.Y(c.cy) - height) / du.Y(kListEntryHeight)));
    label->setGeometry(du.X(kLabelLeft), du.Y(c.y), du.X(c.x - kLabelGap - kLabelLeft), height);
    return combo;
  };
  auto button = [&](const Control& c, const char* caption) {
    auto* b = new QPushButton(QString::fromLatin1(caption), this);
    b->setObjectName(QString::number(c.id));
    b->setGeometry(du.Rect(c.x, c.y, c.cx, c.cy));
    return b;
  };

  models_ = box(kModelBox, false);
  deviceNames_ = box(kNameBox, true);
  ports_ = box(kPortBox, true);
  baudRates_ = box(kBaudBox, false);
  QPushButton* setup = button(kSetupButton, "Setup");
  setup->setDefault(true);
  QPushButton* remove = button(kDeleteButton, "Delete");
  QPushButton* exit = button(kExitButton, "Exit");
  version_ = new QLabel(QStringLiteral("Static"), this);
  version_->setObjectName(QString::number(kVersionText.id));
  version_->setAlignment(Qt::AlignRight | Qt::AlignTop);
  version_->setGeometry(du.Rect(kVersionText.x, kVersionText.y, kVersionText.cx, kVersionText.cy));

  connect(setup, &QPushButton::clicked, this, &CPOLECFGDlg::OnSetup);
  connect(remove, &QPushButton::clicked, this, &CPOLECFGDlg::OnDelete);
  connect(exit, &QPushButton::clicked, this, &QDialog::reject);
}

void CPOLECFGDlg::CreateSystemMenu() {
  systemMenu_ = new QMenu(this);
  systemMenu_->setObjectName(QStringLiteral("systemMenu"));
  auto add = [this](const QString& text, int command) {
    QAction* action = systemMenu_->addAction(text);
    action->setData(command);
    connect(action, &QAction::triggered, this, [this, command] { OnSysCommand(command); });
  };
  add(tr("Mi&nimize"), kScMinimize);
  add(tr("&Close"), kScClose);
  systemMenu_->addSeparator();
  add(QString::fromLatin1(kAboutMenuEntry), kIdAboutCommand);
}

void CPOLECFGDlg::contextMenuEvent(QContextMenuEvent* event) { systemMenu_->popup(event->globalPos()); }

bool CPOLECFGDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && qobject_cast<QComboBox*>(watched)) return true;
  return QDialog::eventFilter(watched, event);
}

void CPOLECFGDlg::OnSysCommand(int command) {
  if ((command & 0xFFF0) == kIdAboutCommand) {
    CAboutDlg about(this);
    about.exec();
    return;
  }
  switch (command & 0xFFF0) {
    case kScMinimize:
      showMinimized();
      break;
    case kScClose:
      reject();
      break;
    default:
      break;
  }
}

void CPOLECFGDlg::FillDeviceNames() {
  HKEY key = nullptr;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, kLineDisplayKey, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD count = 0;
  const LONG rc = RegQueryInfoKey(key, &count, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return;
  for (DWORD i = 0; i < count; ++i) {
    std::u16string name;
    if (registry_.EnumDeviceKey(i, &name) == ERROR_SUCCESS) deviceNames_->insertItem(static_cast<int>(i), Q(name));
  }
  if (count >= 1) deviceNames_->setCurrentIndex(0);
}

void CPOLECFGDlg::FillPorts() {
  HKEY key = nullptr;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, kSerialCommKey, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD count = 0;
  const LONG rc = RegQueryInfoKey(key, nullptr, nullptr, &count, nullptr, nullptr);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return;
  for (DWORD i = 0; i < count; ++i) {
    std::u16string port;
    registry_.EnumSerialPort(i, &port);
    ports_->insertItem(static_cast<int>(i), Q(port));
  }
  if (count >= 1) ports_->setCurrentIndex(0);
}

void CPOLECFGDlg::OnModelChanged(int position) {
  baudRates_->setCurrentIndex(position == kFastBaudModel ? 1 : 0);
}

void CPOLECFGDlg::DeriveModelTexts() {
  if (model_ == u"KR605") {
    rows_ = u"4", columns_ = u"32", maximumX_ = u"320", maximumY_ = u"64";
  } else if (model_ == u"KN640") {
    rows_ = u"4", columns_ = u"30", maximumX_ = u"360", maximumY_ = u"96";
  } else {
    rows_ = u"2", columns_ = u"20", maximumX_.clear(), maximumY_.clear();
  }
}

// A selected entry counts only while the box shows its text: once the user
// types over it, the typed text is what they mean.
std::u16string CPOLECFGDlg::TakeBoxText(const QComboBox* box) const {
  const int selected = box->currentIndex();
  if (selected >= 0 && box->count() >= 2 && box->currentText() == box->itemText(selected))
    return U(box->itemText(selected));
  return CutToAnsiBuffer(U(box->currentText()), GetACP(), kTypedTextBuffer);
}

// A name that is empty (or only separators) addresses the LineDisplay key
// itself: Setup would write into it and Delete remove it.
bool CPOLECFGDlg::RefuseUnnamedDevice(std::u16string_view caption) {
  if (deviceName_.find_first_not_of(u'\\') != std::u16string::npos) return false;
  ShowMessage(MessageKind::Warning, kUnnamedDevice, caption);
  return true;
}

void CPOLECFGDlg::OnSetup() {
  model_ = U(models_->currentText());
  DeriveModelTexts();
  deviceName_ = TakeBoxText(deviceNames_);
  port_ = TakeBoxText(ports_);
  baudRate_ = U(baudRates_->currentText());
  if (RefuseUnnamedDevice(kSetupCaption)) return;

  lastResult_ = registry_.CreateDeviceKey(deviceName_);
  if (lastResult_ != ERROR_SUCCESS) return ShowResult(u"Setup Error!\n Error Code: ", lastResult_, kSetupCaption);

  const std::u16string description = kDescriptionStart + U(QString::fromLatin1(kRightsNotice));
  const std::pair<const char*, std::u16string_view> values[] = {
      {"BaudRate", baudRate_},
      {"BitLength", u"8"},
      {"Description", description},
      {"DeviceClass", u"LineDisplay"},
      {"DeviceColumns", columns_},
      {"DeviceModel", model_},
      {"DeviceName", deviceName_},
      {"DeviceRows", rows_},
      {"HandShake", u"RTS/CTS"},
      {"MaximumX", maximumX_},
      {"MaximumY", maximumY_},
      {"OutputBuf", u"1024"},
      {"Parity", u"NO"},
      {"Port", port_},
      {"RegFormatType", u"VORNE"},
      {"Service", u"POLEDRV.dll"},
      {"Stop", u"1"},
      {"Version", u"1.13"},
      {"Vid_Pid", u"067b_2303"},
      {"CodepageList", u"437,9320,850,860,863,865,866,852,775,737,852,1257"},
      {"CodepageCmdIndex", u"0,1,2,3,4,5,6,8,9,10,11,12"},
  };
  for (const auto& [name, text] : values) {
    lastResult_ = registry_.SetDeviceValue(deviceName_, name, text);
    // The key opened and took its default value, so a value that still cannot
    // be written means the entry is incomplete: that is no "Setup OK".
    if (lastResult_ != ERROR_SUCCESS) return ShowResult(u"Setup Error!\n Error Code: ", lastResult_, kSetupCaption);
  }
  ShowMessage(MessageKind::Information, u"Setup OK", kSetupCaption);
}

void CPOLECFGDlg::OnDelete() {
  deviceName_ = TakeBoxText(deviceNames_);
  if (RefuseUnnamedDevice(kDeleteCaption)) return;
  lastResult_ = registry_.DeleteDeviceKey(deviceName_);
  if (lastResult_ != ERROR_SUCCESS) return ShowResult(u"Delete Erro!\n Error Code: ", lastResult_, kDeleteCaption);
  ShowMessage(MessageKind::Information, deviceName_ + u" delete OK!", kDeleteCaption);
}

// Under the code, why: the registry's own account or the code's meaning. A
// denied write with the registry's own detail means the program lacks the
// rights to write the machine registry; a key with subkeys gives the same
// code without detail and needs no such advice.
void CPOLECFGDlg::ShowResult(std::u16string_view failure, LONG code, std::u16string_view caption) {
  std::u16string text = std::u16string(failure) + Number(code);
  QString reason = QString::fromStdString(registry_.LastReason());
  if (!reason.isEmpty()) {
    reason[0] = reason[0].toUpper();
    text += u"\n\n" + U(reason);
  }
  if (code == ERROR_ACCESS_DENIED && !registry_.LastDetail().empty()) text += std::u16string(u"\n\n") + kNeedRights;
  ShowMessage(MessageKind::Error, std::move(text), caption);
}

void CPOLECFGDlg::ShowMessage(MessageKind kind, std::u16string text, std::u16string_view caption) {
  message_ = std::move(text);
  show_(kind, Q(caption), Q(message_));
}

}  // namespace polecfg
