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
using dialogs::DialogFont;
using dialogs::DialogUnits;
using dialogs::ProgramIcon;

namespace {

constexpr int kDialogWidth = 201, kDialogHeight = 171;  // dialog units

// Height of one entry of a dropped-down list, in dialog units.
constexpr int kListEntryHeight = 8;

QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

std::u16string U(const QString& text) { return text.toStdU16String(); }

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
    dialogs::CAboutDlg about(kAboutText, this);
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
  for (const std::u16string& name : ListedDeviceNames(registry_)) deviceNames_->addItem(Q(name));
  if (deviceNames_->count() >= 1) deviceNames_->setCurrentIndex(0);
}

void CPOLECFGDlg::FillPorts() {
  for (const std::u16string& port : ListedPorts(registry_)) ports_->addItem(Q(port));
  if (ports_->count() >= 1) ports_->setCurrentIndex(0);
}

void CPOLECFGDlg::OnModelChanged(int position) {
  const bool fast = position >= 0 && PreselectedBaudRate(U(models_->itemText(position))) == kBaudRates[1];
  baudRates_->setCurrentIndex(fast ? 1 : 0);
}

// A selected entry counts only while the box shows its text: once the user
// types over it, the typed text is what they mean.
std::u16string CPOLECFGDlg::TakeBoxText(const QComboBox* box) const {
  const int selected = box->currentIndex();
  if (selected >= 0 && box->count() >= 2 && box->currentText() == box->itemText(selected))
    return U(box->itemText(selected));
  return CutToAnsiBuffer(U(box->currentText()), GetACP(), kTypedTextBuffer);
}

void CPOLECFGDlg::OnSetup() {
  model_ = U(models_->currentText());
  deviceName_ = TakeBoxText(deviceNames_);
  port_ = TakeBoxText(ports_);
  baudRate_ = U(baudRates_->currentText());
  Show(SetupDevice(registry_, {model_, deviceName_, port_, baudRate_}));
}

void CPOLECFGDlg::OnDelete() {
  deviceName_ = TakeBoxText(deviceNames_);
  Show(DeleteDevice(registry_, deviceName_));
}

void CPOLECFGDlg::Show(Outcome outcome) {
  if (!outcome.refused) lastResult_ = outcome.result;
  message_ = std::move(outcome.message);
  const MessageKind kind = outcome.refused     ? MessageKind::Warning
                           : outcome.succeeded ? MessageKind::Information
                                               : MessageKind::Error;
  show_(kind, Q(outcome.caption), Q(message_));
}

}  // namespace polecfg
