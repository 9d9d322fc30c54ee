// POLECFG's main dialog driven as a user drives it: the start-up state and
// layout, Setup for every model, rewriting, the baud preselection, typed names
// cut through the ANSI code page, Delete, refused and failing operations with
// their reasons, the wheel over the lists, the About box, and the program's
// answers on the terminal. Message boxes go to a recorder, so none waits for
// a click.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "aboutDialog.h"
#include "deviceRegistry.h"
#include "dialogUnits.h"
#include "poledrv_version.h"
#include "registry/registry.h"
#include "serial/serial_namespace.h"
#include "setupDialog.h"
#include "support/test_support.h"
#include "sys/debug.h"

using namespace polecfg;
using dialogs::DialogUnits;

namespace {

struct Shown {
  QString caption, text;
  MessageKind kind = MessageKind::Information;
};

// How often and how long a test looks for a modal box it expects: long
// enough for a loaded machine to show it.
constexpr int kLookMs = 10;
constexpr qint64 kModalWaitMs = 10000;

std::string DeviceKey(const std::string& name) { return std::string(kLineDisplayKey) + "\\" + name; }

QString Value(const QString& device, const char* valueName, host::LONG* rc = nullptr) {
  std::string text;
  const host::LONG result = host::RegGetString(host::HKEY_LOCAL_MACHINE, DeviceKey(device.toStdString()), valueName, &text);
  if (rc) *rc = result;
  return QString::fromStdString(text);
}

bool KeyExists(const QString& device) {
  host::HKEY key = nullptr;
  if (host::RegOpenKey(host::HKEY_LOCAL_MACHINE, DeviceKey(device.toStdString()), host::KEY_READ, &key) != 0)
    return false;
  host::RegCloseKey(key);
  return true;
}

QStringList ValueNames(const QString& device) {
  QStringList names;
  host::HKEY key = nullptr;
  if (host::RegOpenKey(host::HKEY_LOCAL_MACHINE, DeviceKey(device.toStdString()), host::KEY_READ, &key) != 0)
    return names;
  char name[256];
  for (host::DWORD i = 0;; ++i) {
    host::DWORD length = sizeof name;
    if (host::RegEnumValue(key, i, name, &length, nullptr, nullptr, nullptr) != 0) break;
    names << QString::fromUtf8(name, length);
  }
  host::RegCloseKey(key);
  return names;
}

// Every value of a device entry, name and text, in the order stored.
QStringList Entry(const QString& device) {
  QStringList entry;
  for (const QString& name : ValueNames(device)) entry << name + "=" + Value(device, name.toUtf8().constData());
  return entry;
}

void AddDevice(const QString& device) {
  QCOMPARE(host::RegSetString(host::HKEY_LOCAL_MACHINE, DeviceKey(device.toStdString()), "", "POLEDRV.POSLDisplay.1"), 0);
}

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

std::string ReadFile(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The values every Setup writes whatever the model, in the order written.
const char* const kWriteOrder[] = {"",          "BaudRate",  "BitLength",    "Description",  "DeviceClass",
                                   "DeviceColumns", "DeviceModel", "DeviceName", "DeviceRows", "HandShake",
                                   "MaximumX",  "MaximumY",  "OutputBuf",    "Parity",       "Port",
                                   "RegFormatType", "Service", "Stop",       "Version",      "Vid_Pid",
                                   "CodepageList", "CodepageCmdIndex"};

constexpr char kNeedRights[] = "Run POLECFG with the rights to write the machine registry.";

using testsupport::BuildDir;

// A turn of the wheel over widget, which need not have the focus, by
// notches towards the user (down a list).
void TurnWheel(QWidget* widget, int notches) {
  const QPointF at = QRectF(widget->rect()).center();
  QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &wheel);
}

// While alive, a process running as root acts as an ordinary user, so that
// file permissions apply to the registry as they do for an installer
// without rights.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() {
    if (geteuid() == 0) dropped_ = seteuid(kNobody) == 0;
  }
  ~AsOrdinaryUser() {
    if (dropped_ && seteuid(0) != 0) std::abort();
  }
  bool Ok() const { return geteuid() != 0; }

 private:
  static constexpr uid_t kNobody = 65534;
  bool dropped_ = false;
};

}  // namespace

class SetupDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testsupport::PrivateDir> dir_;
  std::vector<Shown> shown_;
  host::MessageBoxHandler previous_;

  QString RegistryDir() const { return QString::fromStdString(dir_->Registry()); }
  std::unique_ptr<CPOLECFGDlg> Open() {
    auto dialog = std::make_unique<CPOLECFGDlg>();
    dialog->SetMessageFunction([this](MessageKind kind, const QString& caption, const QString& text) {
      shown_.push_back({caption, text, kind});
    });
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get())) qWarning("the dialog was not exposed");
    return dialog;
  }
  template <typename T>
  static T* Control(const QWidget* dialog, int id) {
    return dialog->findChild<T*>(QString::number(id), Qt::FindDirectChildrenOnly);
  }
  static void Click(const QWidget* dialog, int id) {
    QTest::mouseClick(Control<QPushButton>(dialog, id), Qt::LeftButton);
  }
  static void Type(const QWidget* dialog, int id, const QString& text) {
    QLineEdit* edit = Control<QComboBox>(dialog, id)->lineEdit();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    edit->insert(text);
  }
  static void ChooseModel(const QWidget* dialog, int position) {
    QComboBox* models = Control<QComboBox>(dialog, kIdDeviceModel);
    models->setFocus();
    QTest::keyClick(models, Qt::Key_Home);
    for (int i = 0; i < position; ++i) QTest::keyClick(models, Qt::Key_Down);
  }
  // Runs `open`, which brings up the About box modally, and reads the box
  // and clicks OK from a timer that lives no longer than this call. Whatever
  // modal box comes is read and closed, and after kModalWaitMs the timer
  // gives up, so that a missing or different box fails the test instead of
  // waiting for the time limit or leaving a timer behind.
  static QStringList AnswerAboutBox(const QWidget* dialog, const std::function<void()>& open) {
    QStringList seen;
    QTimer look;
    look.setInterval(kLookMs);
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&look, &QTimer::timeout, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (!box || box == dialog) {
        if (waited.elapsed() > kModalWaitMs) look.stop();
        return;
      }
      look.stop();
      seen << box->windowTitle();
      for (const char* name : {"version", "rights"}) {
        const QLabel* label = box->findChild<QLabel*>(name);
        seen << (label ? label->text() : QString("<no label %1>").arg(name));
      }
      QPushButton* ok = box->findChild<QPushButton*>("1");
      seen << (ok ? ok->text() : QString("<no button 1>"));
      if (ok)
        QTest::mouseClick(ok, Qt::LeftButton);
      else
        box->close();
    });
    look.start();
    open();
    look.stop();
    return seen;
  }
  QString LastShown() const { return shown_.empty() ? QString() : shown_.back().text; }
  QString LastCaption() const { return shown_.empty() ? QString() : shown_.back().caption; }
  MessageKind LastKind() const { return shown_.empty() ? MessageKind::Information : shown_.back().kind; }
  // The last message is failure, then the registry's own reason, naming the
  // registry directory it could not write and why, then the advice.
  void DeniedWithTheRegistrysReason(const QString& failure, const QString& registry) const {
    const QStringList parts = LastShown().split("\n\n");
    QVERIFY2(parts.size() == 3, qPrintable(LastShown()));
    QCOMPARE(parts[0], failure);
    QVERIFY2(parts[1].startsWith("Cannot ") && parts[1].contains(registry) && parts[1].endsWith(": Permission denied"),
             qPrintable(parts[1]));
    QCOMPARE(parts[2], QString(kNeedRights));
    QCOMPARE(LastKind(), MessageKind::Error);
  }

  // polecfg run on the command line as on a till without a display:
  // neither a Qt platform nor a display server named.
  struct Run {
    int status = -1;
    QString out, err;
  };
  // A port of this machine, present now: SERIALCOMM lists it.
  void MapPresentPort(const QString& port) {
    const std::string device = dir_->Root() + "/tty" + port.toStdString();
    std::ofstream(device).close();
    QCOMPARE(host::MapComPort(host::ParseComName(port.toStdString()), device), host::ERROR_SUCCESS);
  }
  static Run RunPolecfg(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(BuildDir() + "/bin/polecfg"), args);
    Run run;
    // Generous: the machine is shared with other builds.
    if (!process.waitForFinished(60000)) {
      process.kill();
      process.waitForFinished();
      return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
  }

 private slots:
  void initTestCase() {
    // The dialog's own messages go to its message function; a host layer
    // message box would be a message of the dialog's that took the wrong way.
    previous_ = host::SetMessageBoxHandler([this](const std::string& caption, const std::string& text) {
      shown_.push_back({QString::fromStdString(caption), "host layer: " + QString::fromStdString(text)});
      return host::IDOK;
    });
  }
  void cleanupTestCase() { host::SetMessageBoxHandler(std::move(previous_)); }

  void init() {
    dir_ = std::make_unique<testsupport::PrivateDir>();
    QVERIFY2(dir_->Error().empty(), dir_->Error().c_str());
    shown_.clear();
  }
  void cleanup() {
    const std::string breach = dir_->Breach();
    dir_.reset();
    QVERIFY2(breach.empty(), breach.c_str());
  }

  void startsWithTheControlsWhereTheyAreDrawn() {
    auto dialog = Open();
    QCOMPARE(dialog->windowTitle(), QString("OPOS LineDisplay Setup Utility"));
    // Dialog units come from the dialog's 8-point font: four to the average
    // character width, eight to the character height.
    QCOMPARE(dialog->font().pointSize(), 8);
    const DialogUnits du(dialog->font());
    const QFontMetrics metrics(dialog->font());
    QCOMPARE(du.BaseY(), metrics.height());
    QVERIFY(qAbs(du.BaseX() * 52 - metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) <= 52);
    QCOMPARE(du.X(4), du.BaseX());
    QCOMPARE(du.Y(8), du.BaseY());
    QCOMPARE(dialog->size(), du.Size(201, 171));

    struct Expected {
      int id;
      const char* label;
      int x, y, cx, cy;
    };
    const Expected boxes[] = {{kIdDeviceModel, "Device Model:", 72, 18, 102, 66},
                              {kIdDeviceName, "Device name:", 72, 42, 102, 116},
                              {kIdPort, "Port:", 72, 66, 102, 72},
                              {kIdBaudRate, "Baud rate:", 71, 90, 102, 58}};
    std::vector<QWidget*> placed;
    for (const Expected& e : boxes) {
      QComboBox* box = Control<QComboBox>(dialog.get(), e.id);
      QVERIFY2(box, e.label);
      QCOMPARE(box->pos(), QPoint(du.X(e.x), du.Y(e.y)));
      QCOMPARE(box->width(), du.X(e.cx));
      QCOMPARE(box->isEditable(), e.id == kIdDeviceName || e.id == kIdPort);
      // The dropped-down list fits in the height drawn for box and list.
      QVERIFY(box->height() + box->maxVisibleItems() * du.Y(8) <= du.Y(e.cy));
      auto* label = dialog->findChild<QLabel*>(QString("label%1").arg(e.id));
      QVERIFY(label);
      QCOMPARE(label->text(), QString(e.label));
      QVERIFY(label->alignment() & Qt::AlignRight);
      QVERIFY(label->geometry().right() < box->x());
      QVERIFY2(label->sizeHint().width() <= label->width(), e.label);  // not clipped
      placed.push_back(box);
      placed.push_back(label);
    }
    const Expected buttons[] = {{kIdSetup, "Setup", 71, 110, 50, 14},
                                {kIdDelete, "Delete", 123, 110, 50, 14},
                                {kIdExit, "Exit", 72, 150, 50, 14}};
    for (const Expected& e : buttons) {
      QPushButton* button = Control<QPushButton>(dialog.get(), e.id);
      QVERIFY2(button, e.label);
      QCOMPARE(button->text(), QString(e.label));
      QCOMPARE(button->geometry(), du.Rect(e.x, e.y, e.cx, e.cy));
      QCOMPARE(button->isDefault(), e.id == kIdSetup);
      placed.push_back(button);
    }
    QLabel* version = Control<QLabel>(dialog.get(), kIdVersion);
    QCOMPARE(version->text(), QString("Verson 1.1.7"));
    QCOMPARE(version->geometry(), du.Rect(135, 151, 59, 13));
    QVERIFY(version->alignment() & Qt::AlignRight);
    QVERIFY(version->sizeHint().width() <= version->width());
    placed.push_back(version);
    for (size_t i = 0; i < placed.size(); ++i)
      for (size_t j = i + 1; j < placed.size(); ++j)
        QVERIFY2(!placed[i]->geometry().intersects(placed[j]->geometry()),
                 qPrintable(placed[i]->objectName() + " overlaps " + placed[j]->objectName()));

    // Tab order is the order of the controls.
    QStringList order;
    const QStringList ids = {"1003", "1000", "1001", "1002", "1", "1004", "2"};
    for (QWidget* w = Control<QWidget>(dialog.get(), kIdDeviceModel); order.size() < ids.size(); w = w->nextInFocusChain())
      if (ids.contains(w->objectName()) && !order.contains(w->objectName())) order << w->objectName();
    QCOMPARE(order, ids);

    QCOMPARE(Items(Control<QComboBox>(dialog.get(), kIdDeviceModel)),
             QStringList({"KR412", "KR472", "KR517", "KRM517", "KR605", "KN640"}));
    QCOMPARE(Control<QComboBox>(dialog.get(), kIdDeviceModel)->currentIndex(), 0);
    QCOMPARE(Items(Control<QComboBox>(dialog.get(), kIdBaudRate)), QStringList({"9600", "19200"}));
    QCOMPARE(Control<QComboBox>(dialog.get(), kIdBaudRate)->currentIndex(), 0);
    // No LineDisplay key and no ports: both lists empty, ready for typing.
    QCOMPARE(Control<QComboBox>(dialog.get(), kIdDeviceName)->count(), 0);
    QCOMPARE(Control<QComboBox>(dialog.get(), kIdDeviceName)->currentText(), QString());
    QCOMPARE(Control<QComboBox>(dialog.get(), kIdPort)->count(), 0);
  }

  void listsTheDeviceKeysAndThePortsInRegistryOrder() {
    for (const char* name : {"Zeta", "Alpha", "Mid"}) AddDevice(name);
    QCOMPARE(host::MapComPort(5, "/dev/null"), 0);
    QCOMPARE(host::MapComPort(3, "/dev/zero"), 0);
    QStringList ports;
    CDeviceRegistry registry;
    for (host::DWORD i = 0; i < 2; ++i) {
      std::u16string port;
      QCOMPARE(registry.EnumSerialPort(i, &port), 0);
      ports << QString::fromStdU16String(port);
    }
    QCOMPARE(QSet<QString>(ports.begin(), ports.end()), QSet<QString>({"COM3", "COM5"}));

    auto dialog = Open();
    QComboBox* names = Control<QComboBox>(dialog.get(), kIdDeviceName);
    QCOMPARE(Items(names), QStringList({"Zeta", "Alpha", "Mid"}));
    QCOMPARE(names->currentText(), QString("Zeta"));
    QComboBox* portBox = Control<QComboBox>(dialog.get(), kIdPort);
    QCOMPARE(Items(portBox), ports);
    QCOMPARE(portBox->currentIndex(), 0);
  }

  void setupWritesEveryValueInOrder() {
    QCOMPARE(host::MapComPort(4, "/dev/null"), 0);
    auto dialog = Open();
    Type(dialog.get(), kIdDeviceName, "Counter");
    Click(dialog.get(), kIdSetup);
    QCOMPARE(LastCaption(), QString("Setting Registry"));
    QCOMPARE(LastShown(), QString("Setup OK"));
    QCOMPARE(LastKind(), MessageKind::Information);
    QCOMPARE(dialog->LastResult(), 0);
    QStringList expectedOrder;
    for (const char* name : kWriteOrder) expectedOrder << name;
    QCOMPARE(ValueNames("Counter"), expectedOrder);

    const std::pair<const char*, const char*> fixed[] = {
        {"", "POLEDRV.POSLDisplay.1"},
        {"BaudRate", "9600"},
        {"BitLength", "8"},
        {"Description", "VORNE LineDisplay OPOS Service Object, Copyright (C) 2026 VORNE"},
        {"DeviceClass", "LineDisplay"},
        {"DeviceModel", "KR412"},
        {"DeviceName", "Counter"},
        {"HandShake", "RTS/CTS"},
        {"OutputBuf", "1024"},
        {"Parity", "NO"},
        {"Port", "COM4"},
        {"RegFormatType", "VORNE"},
        {"Service", "POLEDRV.dll"},
        {"Stop", "1"},
        {"Version", "1.13"},
        {"Vid_Pid", "067b_2303"},
        {"CodepageList", "437,9320,850,860,863,865,866,852,775,737,852,1257"},
        {"CodepageCmdIndex", "0,1,2,3,4,5,6,8,9,10,11,12"}};
    for (const auto& [name, text] : fixed) QCOMPARE(Value("Counter", name), QString(text));
  }

  void setupWritesEachModelsSizes_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("sizes");  // rows, columns, MaximumX, MaximumY
    const QStringList small = {"2", "20", "", ""};
    QTest::newRow("KR412") << 0 << "KR412" << small;
    QTest::newRow("KR472") << 1 << "KR472" << small;
    QTest::newRow("KR517") << 2 << "KR517" << small;
    QTest::newRow("KRM517") << 3 << "KRM517" << small;
    QTest::newRow("KR605") << 4 << "KR605" << QStringList({"4", "32", "320", "64"});
    QTest::newRow("KN640") << 5 << "KN640" << QStringList({"4", "30", "360", "96"});
  }
  void setupWritesEachModelsSizes() {
    QFETCH(int, position);
    QFETCH(QString, model);
    QFETCH(QStringList, sizes);
    auto dialog = Open();
    Type(dialog.get(), kIdDeviceName, "Pole");
    // Written over a large model's entry each time, so the 2 x 20 rows show
    // that they clear its graphic sizes.
    for (int first : {4, 5}) {
      ChooseModel(dialog.get(), first);
      Click(dialog.get(), kIdSetup);
      QCOMPARE(LastShown(), QString("Setup OK"));
      ChooseModel(dialog.get(), position);
      Click(dialog.get(), kIdSetup);
      QCOMPARE(LastShown(), QString("Setup OK"));
      QCOMPARE(Value("Pole", "DeviceModel"), model);
      const char* names[] = {"DeviceRows", "DeviceColumns", "MaximumX", "MaximumY"};
      for (int i = 0; i < 4; ++i) {
        host::LONG rc = -1;
        QCOMPARE(Value("Pole", names[i], &rc), sizes[i]);
        QCOMPARE(rc, 0);  // written, even when empty
      }
    }
  }

  void rewritingKeepsForeignValues() {
    AddDevice("Shop");
    QCOMPARE(host::RegSetString(host::HKEY_LOCAL_MACHINE, DeviceKey("Shop"), "", "ZT.POSLDisplay.1"), 0);
    QCOMPARE(host::RegSetString(host::HKEY_LOCAL_MACHINE, DeviceKey("Shop"), "Installer", "kept"), 0);
    QCOMPARE(host::RegSetString(host::HKEY_LOCAL_MACHINE, DeviceKey("Shop"), "BaudRate", "4800"), 0);
    auto dialog = Open();
    Type(dialog.get(), kIdDeviceName, "Shop");
    Click(dialog.get(), kIdSetup);
    QCOMPARE(LastShown(), QString("Setup OK"));
    QCOMPARE(Value("Shop", ""), QString("POLEDRV.POSLDisplay.1"));
    QCOMPARE(Value("Shop", "BaudRate"), QString("9600"));
    QCOMPARE(Value("Shop", "Installer"), QString("kept"));
    QCOMPARE(ValueNames("Shop").size(), int(std::size(kWriteOrder)) + 1);
  }

  void choosingAModelPreselectsItsBaudRate() {
    auto dialog = Open();
    QComboBox* baud = Control<QComboBox>(dialog.get(), kIdBaudRate);
    ChooseModel(dialog.get(), 4);
    QCOMPARE(Control<QComboBox>(dialog.get(), kIdDeviceModel)->currentText(), QString("KR605"));
    QCOMPARE(baud->currentText(), QString("19200"));
    for (int position : {5, 0, 4, 3}) {
      ChooseModel(dialog.get(), position);
      QCOMPARE(baud->currentText(), QString(position == 4 ? "19200" : "9600"));
    }
    // The user may still change it, and Setup writes what is chosen.
    baud->setFocus();
    QTest::keyClick(baud, Qt::Key_Down);
    QCOMPARE(baud->currentText(), QString("19200"));
    Type(dialog.get(), kIdDeviceName, "Fast");
    Click(dialog.get(), kIdSetup);
    QCOMPARE(Value("Fast", "BaudRate"), QString("19200"));
    QCOMPARE(Value("Fast", "DeviceModel"), QString("KRM517"));
  }

  void typedNamesAreCutToTheAnsiBuffer_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("long name") << "1252" << "ABCDEFGHIJKLMNOPQRSTUVWXYZ" << "ABCDEFGHIJKLMNOPQRS";
    QTest::newRow("exactly 19") << "1252" << "ABCDEFGHIJKLMNOPQRS" << "ABCDEFGHIJKLMNOPQRS";
    QTest::newRow("short") << "1252" << "Till 1" << "Till 1";
    QTest::newRow("not in the code page, kept as typed")
        << "1252" << QString::fromUtf8("Ωmega-counter-display-2") << QString::fromUtf8("Ωmega-counter-displ");
    // Two bytes each in a double-byte code page: fewer characters fit, and a
    // character whose second byte would not fit is left out whole.
    QTest::newRow("double-byte") << "932" << QString::fromUtf8("Aあいうえおかきくけこさ")
                                 << QString::fromUtf8("Aあいうえおかきくけ");
    QTest::newRow("double-byte, odd room") << "932" << QString::fromUtf8("あいうえおかきくけこ")
                                           << QString::fromUtf8("あいうえおかきくけ");
  }
  void typedNamesAreCutToTheAnsiBuffer() {
    QFETCH(QString, codePage);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QCOMPARE(host::RegSetString(host::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage",
                                "ACP", codePage.toStdString()),
             0);
    AddDevice("Listed-1");
    AddDevice("Listed-2");
    auto dialog = Open();
    Type(dialog.get(), kIdDeviceName, typed);
    Type(dialog.get(), kIdPort, "COM12345678901234567890");
    Click(dialog.get(), kIdSetup);
    QCOMPARE(LastShown(), QString("Setup OK"));
    QVERIFY(KeyExists(kept));
    QCOMPARE(Value(kept, "DeviceName"), kept);
    QCOMPARE(Value(kept, "Port"), QString("COM1234567890123456"));
    if (kept != typed) QVERIFY(!KeyExists(typed));
  }

  void aSelectedEntryIsTakenWhole() {
    const QString longName = "A device name longer than nineteen";
    AddDevice(longName);
    AddDevice("Other");
    auto dialog = Open();
    QCOMPARE(Control<QComboBox>(dialog.get(), kIdDeviceName)->currentText(), longName);
    Click(dialog.get(), kIdSetup);
    QCOMPARE(LastShown(), QString("Setup OK"));
    QCOMPARE(Value(longName, "DeviceName"), longName);
  }

  void deletingRemovesTheEntryAndTheListsStayAsAtStart() {
    AddDevice("Alpha");
    AddDevice("Beta");
    auto dialog = Open();
    QComboBox* names = Control<QComboBox>(dialog.get(), kIdDeviceName);
    const QStringList atStart = Items(names);
    Type(dialog.get(), kIdDeviceName, "Gamma");
    Click(dialog.get(), kIdSetup);
    QCOMPARE(LastShown(), QString("Setup OK"));
    QVERIFY(KeyExists("Gamma"));
    QCOMPARE(Items(names), atStart);

    names->setCurrentIndex(0);
    Click(dialog.get(), kIdDelete);
    QCOMPARE(LastCaption(), QString("Delete Registry"));
    QCOMPARE(LastShown(), QString("Alpha delete OK!"));
    QCOMPARE(LastKind(), MessageKind::Information);
    QVERIFY(!KeyExists("Alpha"));
    QCOMPARE(Items(names), atStart);
  }

  void deletingAMissingNameShowsItsCode() {
    AddDevice("Present");
    auto dialog = Open();
    Type(dialog.get(), kIdDeviceName, "Missing");
    Click(dialog.get(), kIdDelete);
    QCOMPARE(LastCaption(), QString("Delete Registry"));
    // The code, and under it what the code means.
    QCOMPARE(LastShown(), QString("Delete Erro!\n Error Code: 2\n\nThe key or value does not exist"));
    QCOMPARE(LastKind(), MessageKind::Error);
    QCOMPARE(dialog->LastResult(), 2);
    // A key with subkeys is refused by the registry, and that is no matter
    // of rights: the reason says so.
    QCOMPARE(host::RegSetString(host::HKEY_LOCAL_MACHINE, DeviceKey("Present\\Sub"), "v", "1"), 0);
    Type(dialog.get(), kIdDeviceName, "Present");
    Click(dialog.get(), kIdDelete);
    QCOMPARE(LastShown(),
             QString("Delete Erro!\n Error Code: 5\n\nPresent has subkeys, and an entry with subkeys is not deleted"));
    QCOMPARE(LastKind(), MessageKind::Error);
    QVERIFY(KeyExists("Present"));
  }

  void anEmptyNameIsRefused() {
    AddDevice("Kept");
    QCOMPARE(host::RegSetString(host::HKEY_LOCAL_MACHINE, std::string(kLineDisplayKey), "Marker", "x"), 0);
    const QString hive = RegistryDir() + "/HKLM.reg";
    const std::string before = ReadFile(hive);
    auto dialog = Open();
    for (const QString& name : {QString(), QString("\\"), QString("\\\\")}) {
      for (int button : {kIdSetup, kIdDelete}) {
        Type(dialog.get(), kIdDeviceName, name);
        shown_.clear();
        Click(dialog.get(), button);
        QCOMPARE(shown_.size(), size_t(1));
        QCOMPARE(LastShown(), QString("Please enter a device name."));
        QCOMPARE(LastKind(), MessageKind::Warning);
        QCOMPARE(LastCaption(), QString(button == kIdSetup ? "Setting Registry" : "Delete Registry"));
      }
    }
    QCOMPARE(ReadFile(hive), before);
  }

  void aRegistryThatCannotBeWrittenShowsCode5() {
    QCOMPARE(host::MapComPort(2, "/dev/null"), 0);
    auto dialog = Open();
    Type(dialog.get(), kIdDeviceName, "Locked");
    Click(dialog.get(), kIdSetup);
    QCOMPARE(LastShown(), QString("Setup OK"));
    const QString registry = RegistryDir();
    const QString hive = registry + "/HKLM.reg";
    const std::string before = ReadFile(hive);
    QVERIFY(chmod(hive.toUtf8().constData(), 0644) == 0);
    QVERIFY(chmod(registry.toUtf8().constData(), 0555) == 0);
    QVERIFY(chmod(dir_->Root().c_str(), 0755) == 0);
    {
      AsOrdinaryUser user;
      QVERIFY2(user.Ok(), "cannot act as the ordinary user nobody: run the suite as root");
      // A new entry cannot be created.
      Type(dialog.get(), kIdDeviceName, "New");
      Click(dialog.get(), kIdSetup);
      QCOMPARE(LastCaption(), QString("Setting Registry"));
      DeniedWithTheRegistrysReason("Setup Error!\n Error Code: 5", registry);
      QCOMPARE(dialog->LastResult(), 5);
      // An existing entry opens and keeps its default value, but its changed
      // baud rate cannot be written: that is an error, not "Setup OK".
      Type(dialog.get(), kIdDeviceName, "Locked");
      ChooseModel(dialog.get(), 4);
      Click(dialog.get(), kIdSetup);
      DeniedWithTheRegistrysReason("Setup Error!\n Error Code: 5", registry);
      Click(dialog.get(), kIdDelete);
      QCOMPARE(LastCaption(), QString("Delete Registry"));
      DeniedWithTheRegistrysReason("Delete Erro!\n Error Code: 5", registry);
    }
    QCOMPARE(ReadFile(hive), before);
    QCOMPARE(Value("Locked", "BaudRate"), QString("9600"));
  }

  // One table for both ways of setting up: for each case the dialog's Setup
  // and `polecfg setup` with the same choices write the same entry and
  // show the same message.
  void theCommandLineWritesWhatTheDialogWrites_data() {
    QTest::addColumn<int>("position");      // in the dialog's model list
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("baudPosition");  // -1: as the model preselects it
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("KR412 on COM3") << 0 << "Counter" << "COM3" << -1 << true;
    QTest::newRow("KR472 at 19200") << 1 << "Kiosk" << "COM12" << 1 << true;
    QTest::newRow("KR517") << 2 << "Pole 1" << "COM4" << -1 << true;
    QTest::newRow("KRM517") << 3 << "KRM517" << "COM255" << -1 << true;
    QTest::newRow("KR605 preselects 19200") << 4 << "Big" << "COM2" << -1 << true;
    QTest::newRow("KR605 at 9600") << 4 << "Big" << "COM2" << 0 << true;
    QTest::newRow("KN640") << 5 << QString::fromUtf8("Caf\xC3\xA9") << "COM9" << -1 << true;
    QTest::newRow("no name") << 0 << "\\" << "COM1" << -1 << false;
    // It would write key b below a key a.
    QTest::newRow("a backslash in the name") << 0 << "a\\b" << "COM1" << -1 << false;
  }
  void theCommandLineWritesWhatTheDialogWrites() {
    QFETCH(int, position);
    QFETCH(QString, name);
    QFETCH(QString, port);
    QFETCH(int, baudPosition);
    QFETCH(bool, succeeds);
    const QString models[] = {"KR412", "KR472", "KR517", "KRM517", "KR605", "KN640"};
    const QString rates[] = {"9600", "19200"};

    auto dialog = Open();
    ChooseModel(dialog.get(), position);
    if (baudPosition >= 0) Control<QComboBox>(dialog.get(), kIdBaudRate)->setCurrentIndex(baudPosition);
    const QString baud = Control<QComboBox>(dialog.get(), kIdBaudRate)->currentText();
    Type(dialog.get(), kIdDeviceName, name);
    Type(dialog.get(), kIdPort, port);
    Click(dialog.get(), kIdSetup);
    const QString shown = LastShown();
    const QStringList written = Entry(name);
    QCOMPARE(shown == "Setup OK", succeeds);
    QCOMPARE(written.isEmpty(), !succeeds);
    dialog.reset();
    if (succeeds) QCOMPARE(host::RegDeleteTree(host::HKEY_LOCAL_MACHINE, DeviceKey(name.toStdString())), 0);

    QStringList args = {"setup", "--model", models[position], "--name", name, "--port", port};
    if (baudPosition >= 0) args << "--baud" << rates[baudPosition];
    MapPresentPort(port);
    const Run run = RunPolecfg(args);
    QCOMPARE(run.status, succeeds ? 0 : 1);
    QCOMPARE(succeeds ? run.out : run.err, shown + "\n");
    QCOMPARE(succeeds ? run.err : run.out, QString());
    QCOMPARE(Entry(name), written);
    if (succeeds) QCOMPARE(Value(name, "BaudRate"), baud);
    if (name.contains('\\') && !name.startsWith('\\')) QVERIFY(!KeyExists(name.section('\\', 0, 0)));
  }

  // list shows what setup wrote; delete removes it with the dialog's words.
  void theCommandLineListsAndDeletes() {
    Run run = RunPolecfg({"list"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, QString("polecfg: no device entries (polecfg setup writes one)\n"));
    MapPresentPort("COM2");
    MapPresentPort("COM3");
    QCOMPARE(RunPolecfg({"setup", "--model", "KR605", "--name", "Big", "--port", "COM2"}).status, 0);
    QCOMPARE(RunPolecfg({"setup", "--model", "KR412", "--name", "Small", "--port", "COM3"}).status, 0);
    run = RunPolecfg({"list"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QString("Big model=KR605 port=COM2 baud=19200\nSmall model=KR412 port=COM3 baud=9600\n"));

    run = RunPolecfg({"delete", "Big"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QString("Big delete OK!\n"));
    QVERIFY(!KeyExists("Big"));
    run = RunPolecfg({"delete", "Big"});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, QString("Delete Erro!\n Error Code: 2\n\nThe key or value does not exist\n"));
    QVERIFY(KeyExists("Small"));
  }

  // Every model the service object knows, with its size, graphic area
  // and rate; the KT708 with a size of its own.
  void theCommandLineTakesEveryModel_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("written");  // DeviceRows DeviceColumns MaximumX MaximumY BaudRate
    const QStringList base = {"setup", "--name", "Till", "--port", "COM1", "--model"};
    QTest::newRow("KR412") << base + QStringList{"KR412"} << QStringList{"2", "20", "", "", "9600"};
    QTest::newRow("KRM412") << base + QStringList{"KRM412"} << QStringList{"2", "20", "", "", "9600"};
    QTest::newRow("KR472") << base + QStringList{"KR472"} << QStringList{"2", "20", "", "", "9600"};
    QTest::newRow("KR517") << base + QStringList{"KR517"} << QStringList{"2", "20", "", "", "9600"};
    QTest::newRow("KRM517") << base + QStringList{"KRM517"} << QStringList{"2", "20", "", "", "9600"};
    QTest::newRow("KR605") << base + QStringList{"KR605"} << QStringList{"4", "32", "320", "64", "19200"};
    QTest::newRow("KN640") << base + QStringList{"KN640"} << QStringList{"4", "30", "360", "96", "9600"};
    QTest::newRow("KT708") << base + QStringList{"KT708"} << QStringList{"3", "32", "480", "120", "9600"};
    QTest::newRow("KT708 of 4 x 40") << base + QStringList{"KT708", "--rows", "4", "--columns", "40"}
                                     << QStringList{"4", "40", "480", "120", "9600"};
    QTest::newRow("KR412 at 115200") << base + QStringList{"KR412", "--baud", "115200"}
                                     << QStringList{"2", "20", "", "", "115200"};
  }
  void theCommandLineTakesEveryModel() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, written);
    MapPresentPort("COM1");
    const Run run = RunPolecfg(args);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QString("Setup OK\n"));
    QCOMPARE(run.err, QString());
    const char* names[] = {"DeviceRows", "DeviceColumns", "MaximumX", "MaximumY", "BaudRate"};
    for (int i = 0; i < 5; ++i) QCOMPARE(Value("Till", names[i]), written[i]);
    QCOMPARE(Value("Till", "DeviceModel"), args[6]);
    QCOMPARE(ValueNames("Till").size(), 22);
  }

  // An entry is corrected by the one value that was wrong, as the display
  // check tells: the rest stays as it was.
  void theCommandLineCorrectsOneValueOfAnEntry() {
    MapPresentPort("COM4");
    QCOMPARE(RunPolecfg({"setup", "--model", "KT708", "--name", "Lane 2", "--port", "COM4", "--rows", "4", "--columns",
                         "40"})
                 .status,
             0);
    Run run = RunPolecfg({"setup", "--name", "Lane 2", "--baud", "19200"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QString());
    QCOMPARE(Value("Lane 2", "BaudRate"), QString("19200"));
    QCOMPARE(Value("Lane 2", "DeviceModel"), QString("KT708"));
    QCOMPARE(Value("Lane 2", "Port"), QString("COM4"));
    QCOMPARE(Value("Lane 2", "DeviceRows"), QString("4"));
    QCOMPARE(Value("Lane 2", "DeviceColumns"), QString("40"));
    // Another model brings its own rate and size.
    run = RunPolecfg({"setup", "--name", "Lane 2", "--model", "KR605"});
    QCOMPARE(run.status, 0);
    QCOMPARE(Value("Lane 2", "BaudRate"), QString("19200"));
    QCOMPARE(Value("Lane 2", "DeviceColumns"), QString("32"));
    QCOMPARE(Value("Lane 2", "Port"), QString("COM4"));
    // Without an entry there is nothing to take the model from.
    run = RunPolecfg({"setup", "--name", "Lane 3", "--baud", "19200"});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.startsWith("polecfg: setup: --model MODEL is missing (one of KR412 KRM412 KR472 KR517 KRM517 "
                                "KR605 KT708 KN640)"),
             qPrintable(run.err));
    QVERIFY(!KeyExists("Lane 3"));
  }

  // A port that is not there now is written all the same, with a warning:
  // a USB display's port appears when it is plugged in.
  void theCommandLineWarnsOfAPortThatIsNotThere() {
    const Run run = RunPolecfg({"setup", "--model", "KR412", "--name", "A", "--port", "COM9"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QString("Setup OK\n"));
    QCOMPARE(run.err, QString("polecfg: warning: COM9 is not a port of this machine now: `serialports list` shows the "
                              "COM names (a USB display's appears when it is plugged in; `serialports scan` gives a "
                              "new one its name)\n"));
    QCOMPARE(Value("A", "Port"), QString("COM9"));
  }

  // A bad command line writes nothing and says what is wrong.
  void theCommandLineRefusesWhatTheDialogCouldNotChoose_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    const QString models = "(one of KR412 KRM412 KR472 KR517 KRM517 KR605 KT708 KN640)";
    QTest::newRow("unknown model") << QStringList{"setup", "--model", "KT709", "--name", "A", "--port", "COM1"}
                                   << "setup: unknown model KT709 " + models;
    QTest::newRow("model in lower case") << QStringList{"setup", "--model", "kr412", "--name", "A", "--port", "COM1"}
                                         << "setup: unknown model kr412 " + models;
    QTest::newRow("no model") << QStringList{"setup", "--name", "A", "--port", "COM1"}
                              << "setup: --model MODEL is missing " + models;
    QTest::newRow("baud") << QStringList{"setup", "--model", "KR412", "--name", "A", "--port", "COM1", "--baud", "4800"}
                          << "setup: --baud is 9600, 19200, 115200, not 4800";
    QTest::newRow("a tty for a port")
        << QStringList{"setup", "--model", "KR412", "--name", "A", "--port", "/dev/ttyUSB0"}
        << "setup: the port /dev/ttyUSB0 is no COM name (COM1 to COM255): run `serialports scan`, then use the COM "
           "name `serialports list` shows for /dev/ttyUSB0";
    QTest::newRow("COM0") << QStringList{"setup", "--model", "KR412", "--name", "A", "--port", "COM0"}
                          << "setup: the port COM0 is no COM name (COM1 to COM255): a COM name such as COM3";
    QTest::newRow("COM256") << QStringList{"setup", "--model", "KR412", "--name", "A", "--port", "COM256"}
                            << "setup: the port COM256 is no COM name (COM1 to COM255): a COM name such as COM3";
    QTest::newRow("rows for a KR412") << QStringList{"setup", "--model", "KR412", "--name", "A", "--port", "COM1",
                                                     "--rows", "4"}
                                      << "setup: --rows and --columns are for the KT708, whose size the entry sets; the "
                                         "KR412's size is its model's";
    QTest::newRow("9 rows") << QStringList{"setup", "--model", "KT708", "--name", "A", "--port", "COM1", "--rows", "9"}
                            << "setup: --rows is 1 to 8, not 9";
    QTest::newRow("0 columns") << QStringList{"setup", "--model", "KT708", "--name", "A", "--port", "COM1",
                                              "--columns", "0"}
                               << "setup: --columns is 1 to 64, not 0";
    QTest::newRow("no port") << QStringList{"setup", "--model", "KR412", "--name", "A"} << "setup: --port COMn is missing";
    QTest::newRow("no name") << QStringList{"setup", "--model", "KR412", "--port", "COM1"} << "setup: --name NAME is missing";
    QTest::newRow("value missing") << QStringList{"setup", "--model"} << "setup: --model needs a value";
    QTest::newRow("long name") << QStringList{"setup", "--model", "KR412", "--name", "ABCDEFGHIJKLMNOPQRST", "--port", "COM1"}
                               << "setup: the name ABCDEFGHIJKLMNOPQRST is longer than a device name may be (19 bytes in "
                                  "the system's code page)";
    QTest::newRow("delete without name") << QStringList{"delete"} << "delete takes one NAME";
    QTest::newRow("list with argument") << QStringList{"list", "x"} << "list takes no arguments";
    QTest::newRow("unknown command") << QStringList{"add"} << "unknown command: add";
    // Linux keeps one registry: there is no view to name.
    QTest::newRow("view of another system") << QStringList{"--view", "32", "list"}
                                            << "this system has no 32-bit registry view";
    QTest::newRow("view not a bitness") << QStringList{"--view", "16", "list"} << "--view is 32 or 64, not 16";
    QTest::newRow("view without value") << QStringList{"--view"} << "--view needs 32 or 64";
  }
  void theCommandLineRefusesWhatTheDialogCouldNotChoose() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    const Run run = RunPolecfg(args);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, "polecfg: " + error + "\nTry 'polecfg --help'.\n");
    QVERIFY(!QFileInfo::exists(RegistryDir() + "/HKLM.reg") || ValueNames("A").isEmpty());
  }

  // Without arguments and without a display it says what to do instead.
  void theDialogWithoutADisplayPointsToTheCommandLine() {
    const Run run = RunPolecfg({});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, QString("polecfg: no display to show the setup dialog on (DISPLAY is not set): set up on the "
                              "command line instead (polecfg --help)\n"));
  }

  // A window system named on the command line needs no display server: the
  // arguments reach Qt, which answers for a platform it does not have.
  void aPlatformNamedOnTheCommandLineNeedsNoDisplay_data() {
    QTest::addColumn<QString>("option");
    QTest::newRow("-platform") << "-platform";
    QTest::newRow("--platform") << "--platform";
  }
  void aPlatformNamedOnTheCommandLineNeedsNoDisplay() {
    QFETCH(QString, option);
    const Run run = RunPolecfg({option, "nosuchplatform"});
    QVERIFY2(!run.err.contains("no display to show the setup dialog on"), qPrintable(run.err));
    QVERIFY2(run.err.contains("nosuchplatform"), qPrintable(run.err));
    QVERIFY(run.status != 0);
  }

  // The program runs without Qt's libraries: only its dialog module needs them.
  void theProgramLinksNoQt() {
    QProcess readelf;
    readelf.start("readelf", {"-d", QString::fromStdString(BuildDir() + "/bin/polecfg")});
    QVERIFY(readelf.waitForFinished(60000));
    const QString dynamic = QString::fromUtf8(readelf.readAllStandardOutput());
    QVERIFY2(dynamic.contains("NEEDED"), qPrintable(dynamic));
    QVERIFY2(!dynamic.contains("libQt"), qPrintable(dynamic));
  }

  void theSystemMenuOpensTheAboutBox() {
    auto dialog = Open();
    const QList<QAction*> actions = dialog->SystemMenu()->actions();
    QVERIFY(actions.size() >= 2);
    QVERIFY(actions[actions.size() - 2]->isSeparator());
    QCOMPARE(actions.last()->text(), QString("&About POLECFG..."));
    QCOMPARE(actions.last()->data().toInt(), 16);

    // Both the entry and a command with low bits set open the box modally.
    const QStringList about({"About POLECFG", "POLECFG, Version 1.1.5", "Copyright (C) 2026 VORNE", "OK"});
    QCOMPARE(AnswerAboutBox(dialog.get(), [&] { actions.last()->trigger(); }), about);
    QCOMPARE(AnswerAboutBox(dialog.get(), [&] { dialog->OnSysCommand(16 | 0x3); }), about);
    QVERIFY(dialog->isVisible());
    dialog->OnSysCommand(kScClose);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
  }

  void enterInATypedNamePressesSetup() {
    auto dialog = Open();
    Type(dialog.get(), kIdDeviceName, "Typed");
    QTest::keyClick(Control<QComboBox>(dialog.get(), kIdDeviceName)->lineEdit(), Qt::Key_Return);
    QCOMPARE(LastShown(), QString("Setup OK"));
    QVERIFY(KeyExists("Typed"));
    QCOMPARE(Control<QComboBox>(dialog.get(), kIdDeviceName)->count(), 0);
  }

  void theWheelChangesNoList() {
    for (const char* name : {"First", "Second", "Third"}) AddDevice(name);
    QCOMPARE(host::MapComPort(1, "/dev/null"), 0);
    QCOMPARE(host::MapComPort(2, "/dev/null"), 0);
    auto dialog = Open();
    QPushButton* setup = Control<QPushButton>(dialog.get(), kIdSetup);
    setup->setFocus();
    const int lists[] = {kIdDeviceModel, kIdDeviceName, kIdPort, kIdBaudRate};
    QList<int> before;
    for (int id : lists) before << Control<QComboBox>(dialog.get(), id)->currentIndex();
    // On the way to a button the pointer crosses the lists, the wheel turning.
    for (int id : lists) TurnWheel(Control<QComboBox>(dialog.get(), id), 1);
    QList<int> after;
    for (int id : lists) after << Control<QComboBox>(dialog.get(), id)->currentIndex();
    QCOMPARE(after, before);
    QVERIFY(setup->hasFocus());
    QVERIFY(shown_.empty());
    // A deliberate choice still changes a list, and what follows from it.
    ChooseModel(dialog.get(), 4);
    QCOMPARE(Control<QComboBox>(dialog.get(), kIdBaudRate)->currentText(), QString("19200"));
  }

  // Asked on a terminal with no display at all: the answer comes without a
  // window system, which would fail to start there.
  void answersHelpAndVersionOnTheTerminal_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("answer");
    QTest::newRow("--help") << "--help" << "Usage: polecfg [--help | --version]\n";
    QTest::newRow("-h") << "-h" << "Usage: polecfg [--help | --version]\n";
    QTest::newRow("--version") << "--version"
                               << "polecfg (POLEDRV) " POLEDRV_VERSION "\nthe setup dialog's label: Verson 1.1.7\n";
    QTest::newRow("-v") << "-v" << "polecfg (POLEDRV) " POLEDRV_VERSION "\n";
  }
  void answersHelpAndVersionOnTheTerminal() {
    QFETCH(QString, option);
    QFETCH(QString, answer);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) environment.remove(name);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(environment);
    program.start(QString::fromStdString(BuildDir() + "/bin/polecfg"), {option});
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    QVERIFY2(out.startsWith(answer), qPrintable(out));
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), QString());
  }

  void exitEndsTheDialog() {
    auto dialog = Open();
    Click(dialog.get(), kIdExit);
    QVERIFY(!dialog->isVisible());
    auto again = Open();
    QTest::keyClick(again.get(), Qt::Key_Escape);
    QVERIFY(!again->isVisible());
  }
};

// Before QTEST_MAIN makes the application.
[[maybe_unused]] static const bool offscreen = testsupport::DefaultToOffscreen();

QTEST_MAIN(SetupDialogTest)
#include "setupDialog_test.moc"
