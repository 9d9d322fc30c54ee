// The test dialog's device-dependent choices against a scripted control
// object, which answers each property as the test says: the character-set
// list rules (source, parsing, order, captions, choosing), the screen-mode
// list, the bitmap choice with its monochrome check and the file dialog that
// makes it, the wheel over the lists, the model-dependent controls, the
// enable failure, and the window kept alive while calls and waits take time.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "com/automation.h"
#include "deviceChoices.h"
#include "lineDisplayControl.h"
#include "poleprobe_test_support.h"

using namespace probetest;
namespace id = linedisplay::dispid;

namespace {

// A control object that answers every call with success and each property
// read with what the test put into numbers/texts; ResultCode reads
// failAfter's code after a put of or call to that member, and a member in
// slow takes that many milliseconds. It notes the threads it is called on,
// and lives on the test's stack.
class ScriptedControl final
    : public host::ComObject<ScriptedControl, host::IDispatch, host::ComLifetime::Owned, host::IID_IDispatch> {
 public:
  std::map<host::DISPID, int32_t> numbers{{id::DeviceColumns, 20}, {id::DeviceRows, 2}};
  std::map<host::DISPID, QString> texts{{id::ServiceObjectDescription, "Line display service object, 1.13.059"},
                                        {id::CharacterSetList, "437,850"},
                                        {id::DeviceDescription, "KR412[ver.13100]-"}};
  std::map<host::DISPID, int32_t> failAfter;
  std::map<host::DISPID, int> slow;

  std::set<std::thread::id> CalledOn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calledOn_;
  }

  host::HRESULT HOST_COMCALL GetTypeInfoCount(host::UINT* count) override {
    *count = 0;
    return host::S_OK;
  }
  host::HRESULT HOST_COMCALL GetTypeInfo(host::UINT, host::LCID, host::ITypeInfo**) override { return host::E_NOTIMPL; }
  host::HRESULT HOST_COMCALL GetIDsOfNames(host::REFIID, const host::OLECHAR* const*, host::UINT, host::LCID,
                                           host::DISPID*) override {
    return host::DISP_E_UNKNOWNNAME;
  }
  host::HRESULT HOST_COMCALL Invoke(host::DISPID member, host::REFIID, host::LCID, host::WORD flags, host::DISPPARAMS*,
                                    host::VARIANT* result, host::EXCEPINFO*, host::UINT*) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calledOn_.insert(std::this_thread::get_id());
    }
    if (slow.count(member)) std::this_thread::sleep_for(std::chrono::milliseconds(slow[member]));
    if (flags & host::DISPATCH_PROPERTYGET) {
      if (member == id::ResultCode) {
        *result = host::MakeVariantI4(lastCode_);
      } else if (texts.count(member)) {
        const QString& text = texts[member];
        *result = host::MakeVariantBstr({reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())});
      } else {
        *result = host::MakeVariantI4(numbers.count(member) ? numbers[member] : 0);
      }
      return host::S_OK;
    }
    lastCode_ = failAfter.count(member) ? failAfter[member] : 0;
    if (result) *result = host::MakeVariantI4(lastCode_);
    return host::S_OK;
  }

 private:
  int32_t lastCode_ = 0;
  mutable std::mutex mutex_;
  std::set<std::thread::id> calledOn_;
};

// A bitmap file head: width at 18, bits per pixel at 28.
QByteArray BitmapHead(uint32_t width, uint8_t bits) {
  QByteArray head(62, '\0');
  head[0] = 'B';
  head[1] = 'M';
  for (int i = 0; i < 4; ++i) head[18 + i] = char((width >> (8 * i)) & 0xFF);
  head[28] = char(bits);
  return head;
}

// How long the file dialog may take to come up on a busy machine.
constexpr int kChooserWaitMs = 10000;
// A call that takes this long is one the window must stay alive through.
constexpr int kSlowCallMs = 400;

QStringList Captions(CPOLEPROBEDlg& d) {
  auto* list = d.ItemAs<QComboBox>(ctl::CharacterSetList);
  QStringList captions;
  for (int i = 0; i < list->count(); ++i) captions << list->itemText(i);
  return captions;
}

}  // namespace

class ChoicesTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<PrivateRegistry> registry_;

  void AddDevices(std::initializer_list<const char*> names) {
    for (const char* name : names) QVERIFY(PrivateRegistry::WriteDevice(name, "POLEDRV.POSLDisplay.1"));
  }

 private slots:
  void init() { registry_ = std::make_unique<PrivateRegistry>(); }
  void cleanup() {
    const std::string breach = registry_->Breach();
    registry_.reset();
    QVERIFY2(breach.empty(), breach.c_str());
  }

  void characterSetListIsParsedAndSorted_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<int>>("pages");
    const QStringList sorted = {"437", "1257", "737", "775", "850", "852", "852", "860", "863", "865", "866", "9320"};
    const QList<int> sortedPages = {437, 1257, 737, 775, 850, 852, 852, 860, 863, 865, 866, 9320};
    QTest::newRow("display list") << "437,9320,850,860,863,865,866,852,775,737,852,1257" << sorted << sortedPages;
    QTest::newRow("final comma") << "437,9320,850,860,863,865,866,852,775,737,852,1257," << sorted << sortedPages;
    QTest::newRow("first stays first") << "850,437,1252" << QStringList{"850", "1252", "437"} << QList<int>{850, 1252, 437};
    QTest::newRow("prefix first") << "1,12,1" << QStringList{"1", "1", "12"} << QList<int>{1, 1, 12};
    QTest::newRow("texts around digits") << "cp437,Greek 737,Arabic 720" << QStringList{"cp437", "Arabic 720", "Greek 737"}
                                         << QList<int>{437, 720, 737};
    QTest::newRow("no digits first") << "none,437" << QStringList{} << QList<int>{};
    QTest::newRow("ends at an item without digits") << "437,850,,852" << QStringList{"437", "850"} << QList<int>{437, 850};
    QTest::newRow("empty") << "" << QStringList{} << QList<int>{};
  }
  void characterSetListIsParsedAndSorted() {
    QFETCH(QString, list);
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, pages);
    QStringList gotTexts;
    QList<int> gotPages;
    for (const CharacterSetEntry& e : ParseCharacterSetList(list)) {
      gotTexts << e.text;
      gotPages << e.codePage;
    }
    QCOMPARE(gotTexts, texts);
    QCOMPARE(gotPages, pages);
  }

  void theListsHaveRoomForTheirEntriesOnly() {
    QStringList many;
    for (int i = 1; i <= 300; ++i) many << QString::number(1000 + i);
    const auto entries = ParseCharacterSetList(many.join(','));
    QCOMPARE(int(entries.size()), kMaxCharacterSets);
    QCOMPARE(entries.front().codePage, 1001);
    QStringList modes;
    for (int i = 0; i < 20; ++i) modes << QStringLiteral("mode%1").arg(i);
    QCOMPARE(SplitScreenModes(modes.join(',')), modes.mid(0, kMaxScreenModes));
    QCOMPARE(SplitScreenModes(QStringLiteral("2x20,4x32,")), QStringList({"2x20", "4x32"}));
  }

  void captionsNameTheCodePage() {
    QCOMPARE(CharacterSetCaption({932, "Japanese"}), QStringLiteral("Japanese [Shift-JIS]"));
    QCOMPARE(CharacterSetCaption({932, "932"}), QStringLiteral("932 [CP-932]"));
    QCOMPARE(CharacterSetCaption({437, "US English"}), QStringLiteral("US English [CP-437]"));
    QCOMPARE(int(BuiltInCharacterSets().size()), 48);
  }

  void theDialogOffersTheDisplaysListOrTheBuiltInTable_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("firmware");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<int>("count");
    QTest::newRow("display's list") << "KR412" << "KR412[ver.13100]-" << 13100
                                    << QStringList{"437 [CP-437]", "1252 [CP-1252]", "850 [CP-850]"} << 3;
    QTest::newRow("named display, new firmware") << "ZTKRM517Display" << "KRM517[ver.127001]-" << 127001
                                                 << QStringList{"US English [CP-437]", "850+Euro Sign [CP-858]"} << 48;
    QTest::newRow("named display, old firmware") << "ZTKRM517Display" << "KRM517[ver.127000]-" << 127000
                                                 << QStringList{"437 [CP-437]"} << 3;
    QTest::newRow("USB id tail, new firmware") << "KR517" << "KR517[ver.232001]-VID_1F3C/PID_0A13" << 232001
                                               << QStringList{"US English [CP-437]"} << 48;
  }
  void theDialogOffersTheDisplaysListOrTheBuiltInTable() {
    QFETCH(QString, device);
    QFETCH(QString, description);
    QFETCH(int, firmware);
    QFETCH(QStringList, first);
    QFETCH(int, count);
    AddDevices({"KR412", "ZTKRM517Display", "KR517"});
    ScriptedControl control;
    control.texts[id::CharacterSetList] = "437,850,1252,";
    control.texts[id::DeviceDescription] = description;
    control.numbers[id::DeviceDescriptors] = firmware;
    Probe probe(&control);
    QVERIFY(probe.Choose(device));
    QCOMPARE(probe.Messages(), QStringList());
    const QStringList captions = Captions(*probe);
    QCOMPARE(captions.size(), count);
    QCOMPARE(captions.mid(0, first.size()), first);
    if (count == 48) QCOMPARE(captions[26], QStringLiteral("Japanese [Shift-JIS]"));
    QCOMPARE(probe->ItemAs<QComboBox>(ctl::CharacterSetList)->currentIndex(), 0);
    QCOMPARE(probe->CurrentCodePage(), 437);
  }

  void choosingACharacterSet() {
    AddDevices({"KR412"});
    ScriptedControl control;
    control.texts[id::CharacterSetList] = "850,437,1252";
    Probe probe(&control);
    QVERIFY(probe.Choose("KR412"));
    // After an open the code page is 437, whatever entry 0 is.
    QCOMPARE(probe->CurrentCodePage(), 437);
    QVERIFY(!probe->MapFlag());
    probe.Take();

    probe->ChooseCharacterSet(0);
    QCOMPARE(probe.Take(), QStringList());

    probe.SetText(ctl::Text, "typed");
    control.numbers[id::MarqueeType] = 3;
    probe->ChooseCharacterSet(1);
    QCOMPARE(probe.Take(), QStringList({"get MarqueeType", "MarqueeType = 0", "ClearText()", "MapCharacterSet = true",
                                        "CharacterSet = 1252", "DisplayTextAt(0, 0, \"\", 0)"}));
    QCOMPARE(probe.Text(ctl::Text), QString());
    QVERIFY(probe->ItemAs<QCheckBox>(ctl::MapCharacterSet)->isChecked());
    QCOMPARE(probe->CurrentCodePage(), 1252);

    control.numbers[id::MarqueeType] = 0;
    probe->ChooseCharacterSet(0);
    QCOMPARE(probe.Take(), QStringList({"get MarqueeType", "ClearText()", "MapCharacterSet = true", "CharacterSet = 850",
                                        "DisplayTextAt(0, 0, \"\", 0)"}));
    QVERIFY(!probe->ItemAs<QCheckBox>(ctl::MapCharacterSet)->isChecked());

    // The box inverts the flag; the text buttons map anyway.
    probe.Click(ctl::MapCharacterSet);
    QCOMPARE(probe.Take(), QStringList({"MapCharacterSet = false"}));
    probe.Click(ctl::DisplayText);
    QVERIFY(probe.Take().contains("MapCharacterSet = true"));
    probe.Click(ctl::MapCharacterSet);
    QCOMPARE(probe.Take(), QStringList({"MapCharacterSet = true"}));

    // The code page chosen is what the text buttons use; Blink always uses 437.
    probe.Click(ctl::DisplayText);
    QVERIFY(probe.Take().contains("CharacterSet = 850"));
    probe.Click(ctl::Blink);
    QVERIFY(probe.Take().contains("CharacterSet = 437"));
  }

  void aWideDisplayBlinksCentred() {
    AddDevices({"KR412"});
    ScriptedControl control;
    control.numbers[id::DeviceColumns] = 32;
    Probe probe(&control);
    QVERIFY(probe.Choose("KR412"));
    probe.Take();
    probe.Click(ctl::Blink);
    QVERIFY(probe.Take().contains("DisplayTextAt(0, 0, \"        !!! Blinking !!!\", 1)"));
  }

  void theScreenModeListIsBuiltOnceForTheModelThatHasIt() {
    AddDevices({"KR605", "KR412"});
    ScriptedControl control;
    control.texts[id::ScreenModeList] = "3x32,4x32,2x20,";
    control.numbers[id::ScreenMode] = 1;
    Probe probe(&control);
    QVERIFY(probe.Choose("KR412"));
    QVERIFY(probe.Take().filter("ScreenMode").isEmpty());
    QVERIFY(probe->Item(ctl::ScreenModes)->isHidden());

    QVERIFY(probe.Choose("KR605"));
    const QStringList calls = probe.Take();
    QCOMPARE(calls.mid(calls.size() - 2), QStringList({"get ScreenModeList", "get ScreenMode"}));
    auto* modes = probe->ItemAs<QComboBox>(ctl::ScreenModes);
    QVERIFY(!modes->isHidden());
    QCOMPARE(modes->count(), 3);
    QCOMPARE(modes->itemText(2), QStringLiteral("2x20"));
    QCOMPARE(modes->currentIndex(), 1);

    // The mode in use chosen again: the windows stay.
    probe->ChooseScreenMode(1);
    QCOMPARE(probe.Take(), QStringList());

    control.numbers[id::DeviceColumns] = 32;
    probe->ChooseScreenMode(0);
    QCOMPARE(probe.Take(), QStringList({"ScreenMode = 0", "CurrentWindow = 1", "DestroyWindow()", "CurrentWindow = 2",
                                        "DestroyWindow()", "get DeviceRows", "get DeviceColumns",
                                        "CreateWindow(0, 0, 1, 32, 1, 48)", "CreateWindow(1, 0, 1, 32, 1, 64)",
                                        "CurrentWindow = 0"}));
    probe->ChooseScreenMode(0);
    QCOMPARE(probe.Take(), QStringList());

    // A later open keeps the list and selects the remembered mode.
    QVERIFY(probe.Choose("KR412"));
    QVERIFY(probe.Choose("KR605"));
    QVERIFY(probe.Take().filter("ScreenMode").isEmpty());
    QCOMPARE(modes->count(), 3);
    QCOMPARE(modes->currentIndex(), 0);
  }

  void theBitmapMustBeMonochrome() {
    AddDevices({"ZARAREVAzadIdudizi"});
    ScriptedControl control;
    control.texts[id::DeviceDescription] = "KR605[ver.1]-VID_1F3C/PID_0A13";
    Probe probe(&control);
    QVERIFY(probe.Choose("ZARAREVAzadIdudizi"));
    for (int id : {ctl::BitmapPath, ctl::OpenFile, ctl::DisplayBitmap}) QVERIFY(!probe->Item(id)->isHidden());
    QVERIFY(!probe.Enabled(ctl::DisplayBitmap));

    QTemporaryDir dir;
    const QString mono = dir.filePath("mono.bmp"), colour = dir.filePath("colour.bmp");
    for (auto [path, head] : {std::pair{mono, BitmapHead(256, 1)}, std::pair{colour, BitmapHead(64, 24)}}) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(head);
    }
    probe.Take();
    probe.SetChosenFile(mono);
    probe.Click(ctl::OpenFile);
    QCOMPARE(probe.Text(ctl::BitmapPath), mono);
    QVERIFY(probe.Enabled(ctl::DisplayBitmap));
    QCOMPARE(probe->BitmapWidth(), 256u);
    probe.Click(ctl::DisplayBitmap);
    QCOMPARE(probe.Take(), QStringList({"MarqueeType = 0", "DisplayBitmap(\"" + mono + "\", 256, -1, -1)"}));

    probe.SetChosenFile(colour);
    probe.Click(ctl::OpenFile);
    QCOMPARE(probe.Take(), QStringList({"message POLEPROBE | Device only can display monochrome"}));
    QCOMPARE(probe.MessageKinds(), QList<MessageKind>({MessageKind::Warning}));
    QCOMPARE(probe.Text(ctl::BitmapPath), QString());
    QCOMPARE(probe->BitmapPath(), QString());
    QVERIFY(!probe.Enabled(ctl::DisplayBitmap));

    // A file that cannot be read empties the choice without a word; a
    // cancelled choice changes nothing.
    probe.SetChosenFile(mono);
    probe.Click(ctl::OpenFile);
    probe.SetChosenFile(dir.filePath("missing.bmp"));
    probe.Click(ctl::OpenFile);
    QCOMPARE(probe.Messages(), QStringList({"message POLEPROBE | Device only can display monochrome"}));
    QVERIFY(!probe.Enabled(ctl::DisplayBitmap));
    probe.SetChosenFile(mono);
    probe.Click(ctl::OpenFile);
    probe.SetChosenFile(QString());
    probe.Click(ctl::OpenFile);
    QCOMPARE(probe->BitmapPath(), mono);
  }

  // Open File shows the platform's file dialog for bitmaps, owned by the
  // dialog; its choice is taken, its cancel changes nothing.
  void theInstalledChooserIsAFileDialog() {
#if defined(__SANITIZE_THREAD__)
    // The file dialog lists folders on a thread inside Qt's own libraries,
    // which are not built for ThreadSanitizer: it cannot see how Qt hands
    // the listed names over and reports Qt's internal sharing as races. The
    // plain and address-sanitized builds run this case.
    QSKIP("Qt's file dialog thread is opaque to ThreadSanitizer");
#endif
    AddDevices({"ZARAREVAzadIdudizi"});
    ScriptedControl control;
    control.texts[id::DeviceDescription] = "KR605[ver.1]-VID_1F3C/PID_0A13";
    Probe probe(&control, kInstalledFileChooser);
    QVERIFY(probe.Choose("ZARAREVAzadIdudizi"));
    probe->show();
    QVERIFY(QTest::qWaitForWindowExposed(&*probe));
    QTemporaryDir dir;
    const QString mono = dir.filePath("mono.bmp");
    {
      QFile file(mono);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(BitmapHead(128, 1));
    }

    struct Seen {
      QStringList filters;
      QString suffix;
      bool existingFile = false;
      bool owned = false;
    };
    struct Answered {
      std::optional<Seen> seen;  // what the file dialog was like, if one came
      QStringList leftOpen;      // what was still up when the wait ran out
    };
    // Clicks Open File and answers the file dialog that comes up as a user
    // would: path typed into its name field (a cancel when empty). Once the
    // dialog has taken its focus, selectFile leaves a focused name field
    // alone, so a dialog answered that way after it came up stays open. The
    // answer is queued so that the look goes on while the dialog acts on
    // it; whatever is still up when the wait runs out is closed and named.
    const auto answer = [&](const QString& path) {
      Answered result;
      QPointer<QFileDialog> answeredDialog;
      QTimer look;
      QElapsedTimer waited;
      waited.start();
      connect(&look, &QTimer::timeout, [&] {
        if (waited.elapsed() > kChooserWaitMs) {
          look.stop();
          while (QWidget* open = QApplication::activeModalWidget()) {
            QString what = QStringLiteral("%1 \"%2\"").arg(open->metaObject()->className(), open->windowTitle());
            if (auto* chooser = qobject_cast<QFileDialog*>(open))
              what += QStringLiteral(" choosing [%1]").arg(chooser->selectedFiles().join(QStringLiteral(", ")));
            result.leftOpen << what;
            if (auto* dialog = qobject_cast<QDialog*>(open)) {
              dialog->reject();
            } else {
              open->close();
            }
          }
          return;
        }
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser || chooser == answeredDialog) return;
        answeredDialog = chooser;
        result.seen = Seen{chooser->nameFilters(), chooser->defaultSuffix(),
                           chooser->fileMode() == QFileDialog::ExistingFile, chooser->parentWidget() == &*probe};
        if (path.isEmpty()) {
          QMetaObject::invokeMethod(chooser, &QFileDialog::reject, Qt::QueuedConnection);
          return;
        }
        if (auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
          name->setText(path);
        } else {
          chooser->selectFile(path);  // a dialog of the platform's own
        }
        QMetaObject::invokeMethod(chooser, "accept", Qt::QueuedConnection);  // protected in QFileDialog
      });
      look.start(20);
      probe.Click(ctl::OpenFile);
      look.stop();
      return result;
    };

    Answered answered = answer(mono);
    QVERIFY2(answered.leftOpen.isEmpty(), qPrintable("still open: " + answered.leftOpen.join("; ")));
    QVERIFY2(answered.seen, "no file dialog came up");
    const Seen* seen = &*answered.seen;
    QCOMPARE(seen->filters.first(), QStringLiteral("Monochrome Bitmap (*.bmp)"));
    QCOMPARE(seen->suffix, QStringLiteral("bmp"));
    QVERIFY(seen->existingFile);
    QVERIFY(seen->owned);
    QCOMPARE(probe.Text(ctl::BitmapPath), mono);
    QCOMPARE(probe->BitmapWidth(), 128u);
    QVERIFY(probe.Enabled(ctl::DisplayBitmap));

    answered = answer(QString());
    QVERIFY2(answered.leftOpen.isEmpty(), qPrintable("still open: " + answered.leftOpen.join("; ")));
    QVERIFY2(answered.seen, "no file dialog came up");
    QCOMPARE(probe->BitmapPath(), mono);
    QCOMPARE(probe.Text(ctl::BitmapPath), mono);
    QCOMPARE(probe.Messages(), QStringList());
  }

  // A turn of the wheel over a list, on the way to somewhere else, changes
  // nothing: no other device is opened, no character set or screen mode
  // chosen, no text erased, and the focus stays where it was.
  void theWheelChangesNoList() {
    AddDevices({"KR412", "KR605"});
    ScriptedControl control;
    control.texts[id::CharacterSetList] = "437,850,1252";
    control.texts[id::ScreenModeList] = "3x32,4x32,2x20";
    control.numbers[id::ScreenMode] = 1;
    Probe probe(&control);
    QVERIFY(probe.Choose("KR605"));
    QVERIFY(!probe->Item(ctl::ScreenModes)->isHidden());
    probe.SetText(ctl::Text, QStringLiteral("typed"));
    QWidget* button = probe->Item(ctl::DisplayText);
    button->setFocus();
    probe.Take();
    for (int list : {ctl::DeviceNames, ctl::CharacterSetList, ctl::ScreenModes}) {
      auto* box = probe->ItemAs<QComboBox>(list);
      const int chosen = box->currentIndex();
      for (int notches : {1, -1}) {
        TurnWheel(box, notches);
        QCOMPARE(box->currentIndex(), chosen);
        QCOMPARE(probe.Take(), QStringList());
      }
    }
    QCOMPARE(probe->OpenDevice(), QStringLiteral("KR605"));
    QCOMPARE(probe->CurrentCodePage(), 437);
    QCOMPARE(probe.Text(ctl::Text), QStringLiteral("typed"));
    QCOMPARE(probe->focusWidget(), button);

    // A choice made on purpose is still taken.
    probe->ItemAs<QComboBox>(ctl::CharacterSetList)->setCurrentIndex(2);
    probe->ChooseCharacterSet(2);
    QCOMPARE(probe->CurrentCodePage(), 850);
  }

  // While a call takes its time and while the dialog waits between calls,
  // the window goes on handling its events (it keeps being drawn) under a
  // wait cursor; a status update that comes meanwhile is handled once the
  // opening is over. The calls are made on one thread, not the dialog's.
  void slowCallsAndWaitsLeaveTheWindowAlive() {
    AddDevices({"KR412"});
    ScriptedControl control;
    control.slow[id::ClaimDevice] = kSlowCallMs;
    control.numbers[id::CapPowerReporting] = 1;
    Probe probe(&control, kInstalledWaits);
    bool duringClaim = false, duringWait = false;
    Qt::CursorShape cursor = Qt::BlankCursor;
    QTimer look;
    connect(&look, &QTimer::timeout, [&] {
      const QStringList& log = probe.Log();
      if (log.isEmpty()) return;
      if (log.last() == QLatin1String("ClaimDevice(1000)") && !duringClaim) {
        duringClaim = true;
        cursor = ShownCursor();
        probe->OnStatusUpdate(2002);
      }
      // The claim's result read, the power setting not yet: the wait after the claim.
      if (log.last() == QLatin1String("get ResultCode") && log.contains(QStringLiteral("ClaimDevice(1000)")) &&
          !log.contains(QStringLiteral("get CapPowerReporting")))
        duringWait = true;
    });
    look.start(5);
    QVERIFY(probe.Choose("KR412"));
    look.stop();
    QVERIFY(duringClaim);
    QVERIFY(duringWait);
    QCOMPARE(cursor, Qt::WaitCursor);
    QCOMPARE(ShownCursor(), Qt::ArrowCursor);
    // The power event came in the middle of the opening and went last.
    const QStringList log = probe.Take();
    QCOMPARE(log.last(), QStringLiteral("message ZT OPOS LineDisplay TestAP | The device is powered OFF"));
    QCOMPARE(log.filter(QStringLiteral("message")).size(), 1);
    QCOMPARE(probe->OpenDevice(), QStringLiteral("KR412"));
    QVERIFY(!probe.Enabled(ctl::DisplayText));
    const std::set<std::thread::id> threads = control.CalledOn();
    QCOMPARE(threads.size(), size_t(1));
    QVERIFY(*threads.begin() != std::this_thread::get_id());
  }

  void enableFailureShowsItsMessage() {
    AddDevices({"ZTPole", "Pole"});
    for (const char* device : {"ZTPole", "Pole"}) {
      ScriptedControl control;
      control.failAfter[id::DeviceEnabled] = 106;
      control.numbers[id::CapPowerReporting] = 0;
      Probe probe(&control);
      QVERIFY(probe.Choose(device));
      const QString prefix = QString(device).startsWith("ZT") ? "ZT Pole Display TESTAP - " : "VORNE LineDisplay TESTAP - ";
      QCOMPARE(probe.Messages(),
               QStringList({"message " + prefix + " ENABLE Error | Now the device is disable to use.\nResultCode=106"}));
      QCOMPARE(probe.MessageKinds(), QList<MessageKind>({MessageKind::Error}));
      const QStringList calls = probe.Take();
      QVERIFY(!calls.contains("PowerNotify = 1"));
      QCOMPARE(calls.mid(calls.indexOf("wait 4000")),
               QStringList({"wait 4000", "get CapPowerReporting", "DeviceEnabled = true", "get ResultCode",
                            "message " + prefix + " ENABLE Error | Now the device is disable to use.\nResultCode=106",
                            "Close()"}));
      QVERIFY(!probe.Enabled(ctl::DisplayText));
    }
  }
};

QTEST_MAIN(ChoicesTest)
#include "deviceChoices_test.moc"
