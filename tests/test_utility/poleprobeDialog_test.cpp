// POLEPROBE against a simulated KR412 behind a pseudo-terminal, through the
// real control object and POLEDRV: opening, claiming and enabling under a
// wait cursor, each button's calls and what reaches the display, where the
// focus stays, the error messages with their reasons and icons, power events,
// the queued status event, closing and what a closed device leaves usable,
// and the program's answers on the terminal and its start when the control
// object is missing.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <concepts>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "aboutDialog.h"
#include "com/automation.h"
#include "lineDisplayControl.h"
#include "poledrv_version.h"
#include "poleprobe_test_support.h"
#include "pty_display.h"

using namespace probetest;

namespace {

constexpr int kCom = 7;
constexpr int kScreenTimeoutMs = 10000;
constexpr int kEventTimeoutMs = 15000;  // the monitor looks every 200 ms; the machine is busy

const QString kDevice = QStringLiteral("KR412");
const QStringList kDeviceControls = {"1003", "1001", "1002", "1005", "1006", "1007",
                                     "1011", "1004", "1009", "1000", "1013"};

// What the Clear Text action sends, with MarqueeType reading 0.
QStringList ClearTextCalls() {
  return {"get MarqueeType", "CurrentWindow = 0", "ClearText()",
          "CurrentWindow = 1", "MarqueeType = 5", "MarqueeType = 0", "ClearText()",
          "CurrentWindow = 2", "MarqueeType = 5", "MarqueeType = 0", "ClearText()",
          "CurrentWindow = 0"};
}

// What a program said on a terminal without a display, and how it ended.
struct Answered {
  bool ended = false;  // by itself, within kTerminalWaitMs
  int exitCode = -1;
  QString out, err;
};

// How long a program asked for --help may take on a busy machine.
constexpr int kTerminalWaitMs = 60000;

// Runs program with option, no display in its environment and no control
// object to load. Started with posix_spawn rather than QProcess: a second
// fork of this many-threaded process is refused under ThreadSanitizer.
Answered AskOnATerminal(const std::string& program, const std::string& option) {
  Answered answered;
  QTemporaryDir dir;
  if (!dir.isValid()) return answered;
  const std::string out = dir.filePath(QStringLiteral("out")).toStdString();
  const std::string err = dir.filePath(QStringLiteral("err")).toStdString();
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") || text.starts_with("QT_QPA_PLATFORM=") ||
        text.starts_with("POLEPROBE_CONTROL="))
      continue;
    environment.emplace_back(text);
  }
  environment.emplace_back("QT_QPA_PLATFORM=xcb");
  environment.emplace_back("POLEPROBE_CONTROL=/nonexistent/libNoControl.so");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = program, argument = option;
  std::vector<char*> argv{path.data(), argument.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return answered;
  int status = 0;
  QElapsedTimer waited;
  waited.start();
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && waited.elapsed() < kTerminalWaitMs) QTest::qWait(20);
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return answered;
  }
  answered.ended = done == pid && WIFEXITED(status);
  answered.exitCode = answered.ended ? WEXITSTATUS(status) : -1;
  const auto read = [](const std::string& file) {
    QFile f(QString::fromStdString(file));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
  };
  answered.out = read(out);
  answered.err = read(err);
  return answered;
}

// What this process writes to its standard error while alive (Qt's own
// warnings, a library's lines), in a file of its own.
class StderrCapture {
 public:
  StderrCapture() {
    if (!file_.open()) return;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    if (saved_ >= 0) dup2(file_.handle(), STDERR_FILENO);
  }
  ~StderrCapture() { Restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  bool Capturing() const { return saved_ >= 0; }
  // What was written so far; the capture ends.
  QString Take() {
    Restore();
    file_.seek(0);
    return QString::fromLocal8Bit(file_.readAll());
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  QTemporaryFile file_;
  int saved_ = -1;
};

QString Padded(const QString& row) { return row.leftJustified(20, QLatin1Char(' ')); }

// Whether the control object says why a call failed: then every failure
// message carries a reason under its text.
template <class Control>
constexpr bool kGivesReasons = requires(Control* control) {
  { control->LastFailureReason() } -> std::convertible_to<std::u16string>;
};
constexpr bool kControlGivesReasons = kGivesReasons<linedisplay::ILineDisplayControl>;

// message is exactly text, then under it the reason the control gave.
void SaysWhy(const QString& message, const QString& text) {
  QVERIFY2(message == text || message.startsWith(text + QStringLiteral("\n\n")), qPrintable(message));
  if constexpr (kControlGivesReasons) QVERIFY2(message.size() > text.size() + 2, qPrintable(message));
}

}  // namespace

class DialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<PrivateRegistry> registry_;
  std::unique_ptr<polesim::PtyDisplay> sim_;
  host::IDispatch* control_ = nullptr;
  std::unique_ptr<Probe> probe_;

  void StartProbe() {
    probe_.reset();
    if (control_) control_->Release();
    control_ = nullptr;
    CreatedControl created = CreateControlObject();
    QVERIFY2(created.control, qPrintable(created.error));
    control_ = created.control;
    probe_ = std::make_unique<Probe>(control_);
  }

  // Opens the simulated display and forgets the calls that took.
  void OpenDisplay() {
    QVERIFY(probe_->Choose(kDevice));
    QCOMPARE(probe_->Messages(), QStringList());
    QCOMPARE((*probe_)->OpenDevice(), kDevice);
    probe_->Take();
  }

  bool Shows(const QString& row0, const QString& row1) {
    const std::string want0 = Padded(row0).toStdString(), want1 = Padded(row1).toStdString();
    const bool shown = sim_->WaitUntil(
        [&](const polesim::Display& d) { return d.RowText(0) == want0 && d.RowText(1) == want1; },
        kScreenTimeoutMs);
    if (!shown) qWarning("screen:\n%s", sim_->Render().c_str());
    return shown;
  }

  void Enabled(bool enabled) {
    for (const QString& id : kDeviceControls) QVERIFY2(probe_->Enabled(id.toInt()) == enabled, qPrintable(id));
  }

 private slots:
  void init() {
    registry_ = std::make_unique<PrivateRegistry>();
    QVERIFY(registry_->RegisterServer());
    const std::string port = "COM" + std::to_string(kCom);
    QVERIFY(PrivateRegistry::WriteDevice(kDevice.toStdString(), "POLEDRV.POSLDisplay.1",
                                         {{"DeviceModel", "KR412"}, {"Port", port}, {"BaudRate", "9600"}}));
    polesim::PtyOptions options;
    options.com = kCom;
    options.stateDir = registry_->Dir() + "/sim";
    sim_ = std::make_unique<polesim::PtyDisplay>(polesim::DefaultSettings(polesim::Model::KR412), options);
  }

  void cleanup() {
    probe_.reset();
    if (control_) control_->Release();
    control_ = nullptr;
    sim_.reset();
    const std::string breach = registry_->Breach();
    registry_.reset();
    QVERIFY2(breach.empty(), breach.c_str());
  }

  void startsWithTheDeviceListAndNothingChosen() {
    QVERIFY(PrivateRegistry::WriteDevice("ZTBack", "POLEDRV.POSLDisplay.1"));
    QVERIFY(PrivateRegistry::WriteDevice("aisle", "POLEDRV.POSLDisplay.1"));
    StartProbe();
    CPOLEPROBEDlg& d = **probe_;
    QCOMPARE(d.windowTitle(), QStringLiteral("VORNE LineDisplay OPOS Demo Utility"));
    auto* names = d.ItemAs<QComboBox>(ctl::DeviceNames);
    QStringList listed;
    for (int i = 0; i < names->count(); ++i) listed << names->itemText(i);
    QCOMPARE(listed, QStringList({"aisle", "KR412", "ZTBack"}));
    QVERIFY(names->isEnabled());
    Enabled(false);
    for (int id : {ctl::ScreenModes, ctl::ScreenModeLabel, ctl::BitmapPath, ctl::OpenFile, ctl::DisplayBitmap})
      QVERIFY(d.Item(id)->isHidden());
    QCOMPARE(probe_->Text(ctl::SoVersion), QString());
    QCOMPARE(probe_->Text(ctl::Version), QStringLiteral("Verson 4.1.5.0"));
    QVERIFY(d.ItemAs<QPushButton>(ctl::Exit)->isDefault());
    QCOMPARE(probe_->Text(ctl::Column), QStringLiteral("0"));
    QCOMPARE(probe_->Text(ctl::Row), QStringLiteral("0"));
    QCOMPARE(probe_->Take(), QStringList());
    QCOMPARE(probe_->Messages(), QStringList());

    const struct {
      int id;
      const char* caption;
    } captions[] = {{ctl::DisplayText, "DisplayText"},   {ctl::DisplayTextAt, "DisplayTextAt"},
                    {ctl::Blink, "Blink Characters"},   {ctl::Scroll1, "Scrolling Text Line 1"},
                    {ctl::Scroll2, "Scrolling Text Line 2"}, {ctl::ClearText, "Clear Text"},
                    {ctl::MapCharacterSet, "MapCharacterSet"}, {ctl::OpenFile, "Open File"},
                    {ctl::DisplayBitmap, "DisplayBitmap"}, {ctl::Exit, "Exit"}};
    for (const auto& c : captions) {
      QCOMPARE(d.Item(c.id)->objectName(), QString::number(c.id));
      QCOMPARE(probe_->Text(c.id), QString::fromLatin1(c.caption));
    }

    // Dialog units of the dialog font: equal sizes in units are equal on
    // screen, and the dialog is 315 x 290 units.
    QCOMPARE(d.font().pointSize(), 9);
    const QRect text = d.Item(ctl::DisplayText)->geometry();
    QCOMPARE(d.Item(ctl::Scroll1)->size(), text.size());
    QCOMPARE(d.Item(ctl::DisplayTextAt)->x(), text.x());
    const double unitX = text.width() / 109.0, unitY = text.height() / 14.0;
    // (each size is rounded to whole pixels, so allow 2 %)
    QVERIFY(qAbs(d.width() - 315 * unitX) <= 0.02 * d.width());
    QVERIFY(qAbs(d.height() - 290 * unitY) <= 0.02 * d.height());
    QCOMPARE(d.Item(ctl::Column)->y(), d.Item(ctl::DisplayTextAt)->y());
    QCOMPARE(d.Item(ctl::Blink)->x(), d.Item(ctl::ClearText)->x());
    QVERIFY(d.Item(ctl::Blink)->x() > text.x());
  }

  void opensClaimsAndEnablesAConfiguredDisplay() {
    StartProbe();
    QVERIFY(probe_->Choose(kDevice));
    QCOMPARE(probe_->Messages(), QStringList());
    const QStringList calls = probe_->Take();
    const QStringList opening = {"Close()", "Open(\"KR412\")", "get ResultCode", "get ServiceObjectDescription",
                                 "ClaimDevice(1000)", "get ResultCode", "wait 4000", "get CapPowerReporting",
                                 "PowerNotify = 1", "DeviceEnabled = true", "get ResultCode",
                                 "get DeviceDescriptors", "get DeviceDescription", "MarqueeUnitWait = 400",
                                 "get DeviceRows", "get DeviceColumns", "CreateWindow(0, 0, 1, 20, 1, 30)",
                                 "CreateWindow(1, 0, 1, 20, 1, 40)", "CurrentWindow = 0", "get CharacterSetList",
                                 "MapCharacterSet = true", "CurrentWindow = 0", "ClearText()"};
    QCOMPARE(calls, opening);
    // The dialog says it is busy while it opens and claims, and no more after.
    for (const char* call : {"Close()", "Open(\"KR412\")", "ClaimDevice(1000)", "DeviceEnabled = true"})
      QCOMPARE(probe_->CursorAt(QString::fromLatin1(call)), Qt::WaitCursor);
    QCOMPARE(ShownCursor(), Qt::ArrowCursor);
    Enabled(true);
    QCOMPARE((*probe_)->OpenDevice(), kDevice);
    QCOMPARE((*probe_)->CurrentCodePage(), 437);
    QVERIFY(probe_->Text(ctl::SoVersion).startsWith(QStringLiteral("SO Version ")));
    QVERIFY(probe_->Text(ctl::SoVersion).size() > QStringLiteral("SO Version ").size());
    // The display's own tables, its first one first.
    auto* sets = (*probe_)->ItemAs<QComboBox>(ctl::CharacterSetList);
    QVERIFY(sets->count() > 0);
    QCOMPARE(sets->currentIndex(), 0);
    QCOMPARE(sets->itemText(0), CharacterSetCaption((*probe_)->CharacterSets().front()));
    QVERIFY((*probe_)->Item(ctl::ScreenModes)->isHidden());
    QVERIFY(Shows("", ""));

    // The open device chosen again: nothing happens.
    QVERIFY(probe_->Choose(kDevice));
    QCOMPARE(probe_->Take(), QStringList());
    QCOMPARE((*probe_)->OpenDevice(), kDevice);
  }

  // The check on the chosen device: the findings in a message; a device
  // that was open and works is open again afterwards, one that does not
  // work stays closed.
  void theCheckButtonChecksTheChosenDevice() {
    StartProbe();
    QVERIFY2(!probe_->Enabled(ctl::Check), "no device chosen yet");
    QCOMPARE(probe_->Text(ctl::Check), QStringLiteral("Check Display"));
    OpenDisplay();
    QVERIFY(probe_->Enabled(ctl::Check));
    probe_->Click(ctl::Check);
    QStringList messages = probe_->TakeMessages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith(QStringLiteral("message VORNE LineDisplay TESTAP -  CHECK | Check of KR412:\n\nOK "
                                                   "(entry): device entry KR412: model KR412 on COM")),
             qPrintable(messages[0]));
    QVERIFY2(messages[0].endsWith(QStringLiteral("\n\nResult: the display works: it answered at its configured speed "
                                                 "and is powered.")),
             qPrintable(messages[0]));
    QCOMPARE(probe_->MessageKinds().back(), MessageKind::Information);
    QCOMPARE((*probe_)->OpenDevice(), kDevice);
    Enabled(true);

    sim_->PowerOff();
    probe_->Click(ctl::Check);
    messages = probe_->TakeMessages();
    // The check's own power events are not the dialog's device's.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains(QStringLiteral("\n\nProblem (power): switched off or unpowered")),
             qPrintable(messages[0]));
    QCOMPARE(probe_->MessageKinds().back(), MessageKind::Warning);
    QCOMPARE((*probe_)->OpenDevice(), QString());
    Enabled(false);
    QVERIFY2(probe_->Enabled(ctl::Check), "to check again");
  }

  void displayTextAndDisplayTextAtReachTheDisplay() {
    StartProbe();
    OpenDisplay();
    probe_->SetText(ctl::Text, QStringLiteral("Hello"));
    probe_->Click(ctl::DisplayText);
    QCOMPARE(probe_->Take(), QStringList({"get MarqueeType", "get CurrentWindow", "wait 20",
                                          "MapCharacterSet = true", "CharacterSet = 437", "wait 20", "wait 10",
                                          "DisplayText(\"Hello\", 0)"}));
    QVERIFY(probe_->Enabled(ctl::DisplayText) && probe_->Enabled(ctl::DisplayTextAt));
    QVERIFY(Shows("Hello", ""));

    probe_->SetText(ctl::Text, QStringLiteral("ab"));
    probe_->SetText(ctl::Column, QStringLiteral("3"));
    probe_->SetText(ctl::Row, QStringLiteral("1"));
    probe_->Click(ctl::DisplayTextAt);
    QCOMPARE(probe_->Take(), QStringList({"get MarqueeType", "wait 20", "MapCharacterSet = true",
                                          "CharacterSet = 437", "wait 10", "DisplayTextAt(1, 3, \"ab\", 0)"}));
    QVERIFY(Shows("Hello", "   ab"));
  }

  void displayTextAtLimitsPutZeroIntoTheOffendingBox_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("columnAfter");
    QTest::addColumn<QString>("rowAfter");
    QTest::addColumn<bool>("shown");
    QTest::newRow("last cell") << "19" << "1" << "19" << "1" << true;
    QTest::newRow("column 20") << "20" << "0" << "0" << "0" << false;
    QTest::newRow("row 2") << "5" << "2" << "5" << "0" << false;
    QTest::newRow("both") << "25" << "7" << "0" << "0" << false;
  }
  void displayTextAtLimitsPutZeroIntoTheOffendingBox() {
    QFETCH(QString, column);
    QFETCH(QString, row);
    QFETCH(QString, columnAfter);
    QFETCH(QString, rowAfter);
    QFETCH(bool, shown);
    StartProbe();
    OpenDisplay();
    probe_->SetText(ctl::Text, QStringLiteral("X"));
    probe_->SetText(ctl::Column, column);
    probe_->SetText(ctl::Row, row);
    probe_->Click(ctl::DisplayTextAt);
    const QStringList calls = probe_->Take();
    const QString call = QStringLiteral("DisplayTextAt(%1, %2, \"X\", 0)").arg(row, column);
    QCOMPARE(calls.contains(call), shown);
    QCOMPARE(calls.filter(QStringLiteral("DisplayTextAt")).size(), shown ? 1 : 0);
    QCOMPARE(probe_->Text(ctl::Column), columnAfter);
    QCOMPARE(probe_->Text(ctl::Row), rowAfter);
    if (shown) QVERIFY(Shows("", QStringLiteral("X").rightJustified(20, QLatin1Char(' '))));
  }

  void aBoxWithoutAWholeNumberIsRefusedAndKeepsItsNumber() {
    StartProbe();
    OpenDisplay();
    probe_->SetText(ctl::Text, QStringLiteral("Q"));
    probe_->SetText(ctl::Column, QStringLiteral("4"));
    probe_->Click(ctl::DisplayTextAt);
    probe_->Take();
    probe_->SetText(ctl::Column, QStringLiteral("4x"));
    probe_->Click(ctl::DisplayTextAt);
    const QStringList calls = probe_->Take();
    QVERIFY(calls.contains(QStringLiteral("message POLEPROBE | Enter an integer.")));
    QVERIFY(calls.contains(QStringLiteral("DisplayTextAt(0, 4, \"Q\", 0)")));
  }

  void textIsCutTo1023Characters() {
    StartProbe();
    OpenDisplay();
    probe_->SetText(ctl::Text, QString(1100, QLatin1Char('a')));
    probe_->Click(ctl::DisplayText);
    QVERIFY(probe_->Take().contains("DisplayText(\"" + QString(1023, QLatin1Char('a')) + "\", 0)"));
    // A character of two units is not cut in half.
    probe_->SetText(ctl::Text, QString(1022, QLatin1Char('b')) + QStringLiteral("\U0001F600") + "tail");
    probe_->Click(ctl::DisplayText);
    QVERIFY(probe_->Take().contains("DisplayText(\"" + QString(1022, QLatin1Char('b')) + "\", 0)"));
  }

  void blinkWritesTheBlinkingLineIntoWindowOne() {
    StartProbe();
    OpenDisplay();
    probe_->Click(ctl::Blink);
    const QString blinking = QStringLiteral("  !!! Blinking !!!");
    QCOMPARE(probe_->Take(), QStringList({"get CurrentWindow", "get MarqueeType", "ClearText()",
                                          "MapCharacterSet = true", "CharacterSet = 437", "CurrentWindow = 1",
                                          "MarqueeType = 5", "ClearText()", "BlinkRate = 600",
                                          "DisplayTextAt(0, 0, \"" + blinking + "\", 1)"}));
    QCOMPARE((*probe_)->WindowNumber(), 1);
    QCOMPARE((*probe_)->CurrentCodePage(), 437);
  }

  void theMarqueeLinesMakeTheirCalls() {
    StartProbe();
    OpenDisplay();
    probe_->Click(ctl::Scroll1);
    QCOMPARE(probe_->Take(),
             QStringList({"get MarqueeType", "get CurrentWindow", "ClearText()", "CurrentWindow = 1",
                          "MarqueeUnitWait = 300", "MarqueeRepeatWait = 1000", "MapCharacterSet = true",
                          "CharacterSet = 437", "ClearText()", "MarqueeType = 5",
                          "DisplayText(\"Scrolling Text Line 1 \", 0)", "MarqueeType = 3", "wait 50"}));
    QCOMPARE((*probe_)->WindowNumber(), 1);

    probe_->SetText(ctl::Text, QStringLiteral("Second"));
    probe_->Click(ctl::Scroll2);
    QStringList calls = probe_->Take();
    // Line 1's marquee is stopped first, however often that takes.
    QCOMPARE(calls.mid(0, 3), QStringList({"get MarqueeType", "get CurrentWindow", "ClearText()"}));
    const int shown = calls.indexOf(QStringLiteral("DisplayText(\"\", 0)"));
    QVERIFY(shown > 3);
    QCOMPARE(calls.mid(shown - 1),
             QStringList({"get MarqueeType", "DisplayText(\"\", 0)", "CurrentWindow = 2", "MarqueeUnitWait = 300",
                          "MapCharacterSet = true", "CharacterSet = 437", "ClearText()", "MarqueeType = 5",
                          "DisplayText(\"Second\", 0)", "MarqueeType = 3", "wait 50"}));
    QCOMPARE((*probe_)->WindowNumber(), 2);

    // Line 2's own default text goes to (0, 0).
    probe_->SetText(ctl::Text, QString());
    probe_->Click(ctl::Scroll2);
    calls = probe_->Take();
    QVERIFY(calls.contains(QStringLiteral("DisplayTextAt(0, 0, \"<<< Scrolling Text Line 2 >>>\", 0)")));
    QVERIFY(!calls.contains(QStringLiteral("MarqueeRepeatWait = 1000")));

    // Plain text afterwards resets the marquee window and returns to window 0.
    probe_->SetText(ctl::Text, QStringLiteral("Back"));
    probe_->Click(ctl::DisplayText);
    calls = probe_->Take();
    const int reset = calls.indexOf(QStringLiteral("MarqueeType = 5"));
    QVERIFY(reset > 0);
    QCOMPARE(calls.mid(reset), QStringList({"MarqueeType = 5", "MarqueeType = 0", "ClearText()", "CurrentWindow = 0",
                                            "ClearText()", "DisplayTextAt(0, 0, \"\", 0)", "wait 10",
                                            "DisplayText(\"Back\", 0)"}));
    QCOMPARE((*probe_)->WindowNumber(), 2);
    QVERIFY(Shows("Back", ""));
  }

  void clearTextBlanksTheDisplay() {
    StartProbe();
    OpenDisplay();
    probe_->SetText(ctl::Text, QStringLiteral("To be cleared"));
    probe_->Click(ctl::DisplayText);
    QVERIFY(Shows("To be cleared", ""));
    probe_->Take();
    probe_->Click(ctl::ClearText);
    QCOMPARE(probe_->Take(), ClearTextCalls());
    QVERIFY(Shows("", ""));
  }

  void openFailuresShowTheirMessages_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");
    const QString open = QStringLiteral("OPEN Error | This device has not been registered, or cannot use.\nResultCode=104");
    const QString claim = QStringLiteral(
        "CLAIM Error | Fails to get the exclusive right for the device.\nResultCode=111\nResultCodeExtended=10003");
    QTest::newRow("ZT open") << "ZTNoServer" << "ZT Pole Display TESTAP -  " + open;
    QTest::newRow("other open") << "NoServer" << "VORNE LineDisplay TESTAP -  " + open;
    QTest::newRow("ZT claim") << "ZTNoPort" << "ZT Pole Display TESTAP -  " + claim;
    QTest::newRow("other claim") << "NoPort" << "VORNE LineDisplay TESTAP -  " + claim;
  }
  void openFailuresShowTheirMessages() {
    QFETCH(QString, device);
    QFETCH(QString, message);
    for (const char* name : {"ZTNoServer", "NoServer"})
      QVERIFY(PrivateRegistry::WriteDevice(name, "No.Such.Server.1", {{"DeviceModel", "KR412"}}));
    for (const char* name : {"ZTNoPort", "NoPort"})
      QVERIFY(PrivateRegistry::WriteDevice(name, "POLEDRV.POSLDisplay.1", {{"DeviceModel", "KR412"}, {"Port", "COM99"}}));
    StartProbe();
    OpenDisplay();
    StderrCapture printed;
    QVERIFY(printed.Capturing());
    QVERIFY(probe_->Choose(device));
    // The message box has the reason; nothing of the control's or the
    // driver's goes to standard error beside it (the calls on the closed
    // control that follow a failed open fail too).
    const QString err = printed.Take();
    QVERIFY2(!err.contains(QStringLiteral("LineDisplay control")) && !err.contains(QStringLiteral("POLEDRV ")),
             qPrintable(err));
    QCOMPARE(probe_->Messages().size(), 1);
    SaysWhy(probe_->Messages().front(), "message " + message);
    QCOMPARE(probe_->MessageKinds(), QList<MessageKind>({MessageKind::Error}));
    // The message waits for the user: no wait cursor over it.
    QCOMPARE(probe_->MessageCursors(), QList<Qt::CursorShape>({Qt::ArrowCursor}));
    const QStringList calls = probe_->Take();
    // The device open before is cleared and closed first; the failed one is closed after its message.
    QCOMPARE(calls.mid(0, ClearTextCalls().size()), ClearTextCalls());
    QCOMPARE(calls.mid(ClearTextCalls().size(), 4),
             QStringList({"wait 200", "Close()", "Close()", "Open(\"" + device + "\")"}));
    QCOMPARE(calls.last(), QStringLiteral("Close()"));
    QVERIFY(!calls.contains(QStringLiteral("wait 4000")));
    Enabled(false);
    QVERIFY((*probe_)->Item(ctl::DeviceNames)->isEnabled());
    QCOMPARE((*probe_)->OpenDevice(), QString());
    QVERIFY(Shows("", ""));

    // Another choice opens the display again.
    QVERIFY(probe_->Choose(kDevice));
    QCOMPARE((*probe_)->OpenDevice(), kDevice);
    Enabled(true);
  }

  void powerEventsDisableAndEnableTheControls() {
    StartProbe();
    OpenDisplay();
    sim_->PowerOff();
    QTRY_VERIFY_WITH_TIMEOUT(!probe_->Messages().isEmpty(), kEventTimeoutMs);
    QCOMPARE(probe_->TakeMessages(),
             QStringList({"message ZT OPOS LineDisplay TestAP | The device is powered OFF"}));
    Enabled(false);
    sim_->PowerOn();
    QTRY_VERIFY_WITH_TIMEOUT(!probe_->Messages().isEmpty(), kEventTimeoutMs);
    QCOMPARE(probe_->TakeMessages(), QStringList({"message ZT OPOS LineDisplay TestAP | The device is powered ON."}));
    QCOMPARE(probe_->MessageKinds(), QList<MessageKind>({MessageKind::Warning, MessageKind::Information}));
    Enabled(true);
    sim_->Unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!probe_->Messages().isEmpty(), kEventTimeoutMs);
    const QString unplugged = probe_->TakeMessages().first();
    QVERIFY2(unplugged.startsWith(QStringLiteral("message ZT OPOS LineDisplay TestAP | The device is")),
             qPrintable(unplugged));
    QVERIFY(!unplugged.endsWith(QStringLiteral("ON.")));
    Enabled(false);
    for (QThread* thread : probe_->MessageThreads()) QCOMPARE(thread, QThread::currentThread());
    // The device stays open through it all.
    QCOMPARE((*probe_)->OpenDevice(), kDevice);
  }

  void aStatusEventRunsOnTheDialogsThreadOnly() {
    StartProbe();
    OpenDisplay();
    // What the service object does from its monitor thread.
    std::thread monitor([this] {
      const host::OLECHAR* name = u"SOStatusUpdate";
      host::DISPID id = host::DISPID_UNKNOWN;
      control_->GetIDsOfNames(host::IID_NULL, &name, 1, 0, &id);
      host::VARIANT status = host::MakeVariantI4(2002);
      host::DISPPARAMS params;
      params.rgvarg = &status;
      params.cArgs = 1;
      control_->Invoke(id, host::IID_NULL, 0, host::DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    });
    monitor.join();
    // Nothing of the dialog ran on that thread; the event waits for this one.
    QCOMPARE(probe_->Messages(), QStringList());
    Enabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(probe_->Messages(),
                              QStringList({"message ZT OPOS LineDisplay TestAP | The device is powered OFF"}),
                              kEventTimeoutMs);
    QCOMPARE(probe_->MessageThreads().front(), QThread::currentThread());
    Enabled(false);
  }

  void aScreenModeChangeRecreatesTheMarqueeWindows() {
    constexpr int kKr605Com = 8;
    polesim::PtyOptions options;
    options.com = kKr605Com;
    options.stateDir = registry_->Dir() + "/sim605";
    polesim::PtyDisplay kr605(polesim::DefaultSettings(polesim::Model::KR605), options);
    QVERIFY(PrivateRegistry::WriteDevice("KR605", "POLEDRV.POSLDisplay.1",
                                         {{"DeviceModel", "KR605"}, {"Port", "COM8"}, {"BaudRate", "19200"}}));
    StartProbe();
    QVERIFY(probe_->Choose(QStringLiteral("KR605")));
    QCOMPARE(probe_->Messages(), QStringList());
    QStringList calls = probe_->Take();
    QVERIFY(calls.contains(QStringLiteral("CreateWindow(0, 0, 1, 32, 1, 48)")));
    QVERIFY(calls.contains(QStringLiteral("CreateWindow(1, 0, 1, 32, 1, 64)")));
    QCOMPARE(calls.mid(calls.size() - 2), QStringList({"get ScreenModeList", "get ScreenMode"}));
    auto* modes = (*probe_)->ItemAs<QComboBox>(ctl::ScreenModes);
    QVERIFY(!modes->isHidden() && !(*probe_)->Item(ctl::ScreenModeLabel)->isHidden());
    QCOMPARE(modes->count(), 3);

    modes->setCurrentIndex(1);
    (*probe_)->ChooseScreenMode(1);
    QCOMPARE(probe_->Take(), QStringList({"ScreenMode = 1", "CurrentWindow = 1", "DestroyWindow()",
                                          "CurrentWindow = 2", "DestroyWindow()", "get DeviceRows",
                                          "get DeviceColumns", "CreateWindow(0, 0, 1, 32, 1, 48)",
                                          "CreateWindow(1, 0, 1, 32, 1, 64)", "CurrentWindow = 0"}));
    QCOMPARE(kr605.Inspect([](const polesim::Display& d) { return d.Rows(); }), 3);
  }

  void enterEndsTheDialogAfterClosingTheDevice() {
    StartProbe();
    OpenDisplay();
    (*probe_)->show();
    QVERIFY(QTest::qWaitForWindowExposed(&**probe_));
    QTest::keyClick((*probe_)->Item(ctl::Text), Qt::Key_Return);
    QCOMPARE(probe_->Take(), ClearTextCalls() + QStringList({"wait 200", "Close()"}));
    QCOMPARE((*probe_)->result(), int(QDialog::Accepted));
    QVERIFY(!(*probe_)->isVisible());
  }

  void enterWithoutAWholeNumberKeepsTheDialogOpen() {
    StartProbe();
    OpenDisplay();
    CPOLEPROBEDlg& d = **probe_;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    probe_->SetText(ctl::Row, QStringLiteral("one"));
    QTest::keyClick(d.Item(ctl::Text), Qt::Key_Return);
    QCOMPARE(probe_->Take(), ClearTextCalls() + QStringList({"wait 200", "Close()",
                                                             "message POLEPROBE | Enter an integer."}));
    QCOMPARE(probe_->MessageKinds(), QList<MessageKind>({MessageKind::Warning}));
    QVERIFY(d.isVisible());
    QVERIFY(Shows("", ""));

    // The device is closed, and the dialog says so: none of its controls can
    // be used, and choosing it again opens it.
    QCOMPARE(d.OpenDevice(), QString());
    Enabled(false);
    QVERIFY(probe_->Choose(kDevice));
    const QStringList calls = probe_->Take();
    QVERIFY(calls.contains(QStringLiteral("Open(\"KR412\")")));
    QVERIFY(calls.contains(QStringLiteral("ClaimDevice(1000)")));
    QCOMPARE(d.OpenDevice(), kDevice);
    Enabled(true);
    probe_->SetText(ctl::Text, QStringLiteral("open again"));
    probe_->Click(ctl::DisplayText);
    QVERIFY(Shows("open again", ""));

    // Closed that way once more, Exit ends the dialog: the number box it
    // cannot correct any more is not read again.
    d.Item(ctl::Text)->setFocus();
    QTest::keyClick(d.Item(ctl::Text), Qt::Key_Return);
    QCOMPARE(d.OpenDevice(), QString());
    probe_->TakeMessages();
    probe_->Click(ctl::Exit);
    QCOMPARE(probe_->Messages(), QStringList());
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QVERIFY(!d.isVisible());
  }

  // Pressing a text button, then Enter, presses that button again: the
  // focus it had while its call ran comes back to it, and Exit is not
  // pressed behind the user's back.
  void enterAfterATextButtonPressesItAgain_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("call");
    QTest::newRow("DisplayText") << int(ctl::DisplayText) << "DisplayText(\"Enter\", 0)";
    QTest::newRow("DisplayTextAt") << int(ctl::DisplayTextAt) << "DisplayTextAt(0, 0, \"Enter\", 0)";
  }
  void enterAfterATextButtonPressesItAgain() {
    QFETCH(int, button);
    QFETCH(QString, call);
    StartProbe();
    OpenDisplay();
    CPOLEPROBEDlg& d = **probe_;
    d.show();
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    probe_->SetText(ctl::Text, QStringLiteral("Enter"));
    probe_->Click(button);
    QCOMPARE(probe_->Take().filter(call).size(), 1);
    QCOMPARE(d.focusWidget(), d.Item(button));
    QTest::keyClick(d.focusWidget(), Qt::Key_Return);
    const QStringList calls = probe_->Take();
    QCOMPARE(calls.filter(call).size(), 1);
    QVERIFY(!calls.contains(QStringLiteral("Close()")));
    QVERIFY(d.isVisible());
    QCOMPARE(d.OpenDevice(), kDevice);

    // A number the dialog refuses takes the focus to its box instead.
    probe_->SetText(ctl::Column, QStringLiteral("four"));
    probe_->Click(button);
    QCOMPARE(d.focusWidget(), button == ctl::DisplayTextAt ? d.Item(ctl::Column) : d.Item(button));
  }

  void theCloseBoxClosesTwiceAndEscapeNotAtAll() {
    StartProbe();
    OpenDisplay();
    (*probe_)->show();
    QVERIFY(QTest::qWaitForWindowExposed(&**probe_));
    (*probe_)->close();
    QCOMPARE(probe_->Take(), ClearTextCalls() + QStringList({"wait 100", "Close()"}) + ClearTextCalls() +
                                 QStringList({"wait 200", "Close()"}));
    QVERIFY(!(*probe_)->isVisible());

    StartProbe();
    OpenDisplay();
    (*probe_)->show();
    QVERIFY(QTest::qWaitForWindowExposed(&**probe_));
    QTest::keyClick(&**probe_, Qt::Key_Escape);
    QCOMPARE(probe_->Take(), QStringList());
    QCOMPARE((*probe_)->result(), int(QDialog::Rejected));
  }

  void theAboutBoxNamesTheProgram() {
    dialogs::CAboutDlg about(kAboutText);
    QCOMPARE(about.windowTitle(), QStringLiteral("About POLEPROBE"));
    QStringList texts;
    for (QLabel* label : about.findChildren<QLabel*>()) texts << label->text();
    QVERIFY(texts.contains(QStringLiteral("POLEPROBE Version 4.1.5.0")));
    QVERIFY(texts.filter(QStringLiteral("Copyright")).size() == 1);
    const auto buttons = about.findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.front()->text(), QStringLiteral("OK"));
  }

  // Asked on a terminal with no display at all: the answer comes without a
  // window system, which would fail to start there, and without the control.
  void answersHelpAndVersionOnTheTerminal_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("answer");
    QTest::newRow("--help") << "--help" << "Usage: ";
    QTest::newRow("-h") << "-h" << "Usage: ";
    QTest::newRow("--version") << "--version"
                               << "poleprobe (POLEDRV) " POLEDRV_VERSION "\nthe test dialog's label: Verson 4.1.5.0\n";
    QTest::newRow("-v") << "-v" << "poleprobe (POLEDRV) " POLEDRV_VERSION "\n";
  }
  void answersHelpAndVersionOnTheTerminal() {
    QFETCH(QString, option);
    QFETCH(QString, answer);
    const Answered program = AskOnATerminal(BuildDir() + "/bin/poleprobe", option.toStdString());
    QVERIFY2(program.ended, "poleprobe did not end");
    QCOMPARE(program.exitCode, 0);
    QVERIFY2(program.out.startsWith(answer), qPrintable(program.out));
    if (answer == QLatin1String("Usage: ")) {
      QVERIFY2(program.out.contains(QStringLiteral("--trace")) && program.out.contains(QStringLiteral("--version")),
               qPrintable(program.out));
    }
    QCOMPARE(program.err, QString());
  }

  void withoutTheControlObjectTheProgramSaysWhyAndFails() {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("POLEPROBE_CONTROL"), QStringLiteral("/nonexistent/libNoControl.so"));
    program.setProcessEnvironment(environment);
    program.start(QString::fromStdString(BuildDir() + "/bin/poleprobe"), QStringList());
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(error.contains(QStringLiteral("poleprobe: cannot load the Line Display control object: "
                                           "/nonexistent/libNoControl.so")),
             qPrintable(error));
  }
};

QTEST_MAIN(DialogTest)
#include "poleprobeDialog_test.moc"
