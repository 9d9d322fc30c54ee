// The host layer's message boxes while a dialog shows them: on the window's
// thread at once, from another thread later on the window's thread (the
// raising thread never waits), and after the dialog lets go, to the handler
// that was there before, with nothing queued shown late.
#include <QApplication>
#include <QThread>
#include <QWidget>
#include <QtTest>

#include <memory>
#include <thread>

#include "hostMessageBox.h"
#include "support/test_support.h"
#include "sys/debug.h"

namespace {

// Generous for a loaded machine; a queued box that arrives ends the wait.
constexpr int kQueuedWaitMs = 10000;

struct Seen {
  QString caption, text;
  QThread* thread = nullptr;
};

}  // namespace

class HostMessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    before_.clear();
    previous_ = host::SetMessageBoxHandler([this](const std::string& caption, const std::string& text) {
      before_ << QString::fromStdString(caption + " | " + text);
      return host::IDOK;
    });
  }
  void cleanup() { host::SetMessageBoxHandler(std::move(previous_)); }

  void aBoxOnTheWindowsThreadIsShownAtOnce() {
    QWidget window;
    std::vector<Seen> seen;
    {
      dialogs::HostMessageBoxes boxes(&window, [&](const QString& caption, const QString& text) {
        seen.push_back({caption, text, QThread::currentThread()});
      });
      QCOMPARE(host::MessageBox("Port busy", "POLEDRV"), host::IDOK);
      QCOMPARE(seen.size(), size_t(1));
      QCOMPARE(seen[0].caption, QStringLiteral("POLEDRV"));
      QCOMPARE(seen[0].text, QStringLiteral("Port busy"));
      QCOMPARE(seen[0].thread, QThread::currentThread());
    }
    QCOMPARE(before_, QStringList());
  }

  void aBoxFromAnotherThreadWaitsForTheWindowsThread() {
    QWidget window;
    std::vector<Seen> seen;
    dialogs::HostMessageBoxes boxes(&window, [&](const QString& caption, const QString& text) {
      seen.push_back({caption, text, QThread::currentThread()});
    });
    int answer = 0;
    std::thread monitor([&] { answer = host::MessageBox("Offline", "POLEDRV"); });
    monitor.join();
    // Answered without the window's thread, which has not shown it yet.
    QCOMPARE(answer, host::IDOK);
    QVERIFY(seen.empty());
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), size_t(1), kQueuedWaitMs);
    QCOMPARE(seen[0].text, QStringLiteral("Offline"));
    QCOMPARE(seen[0].thread, QThread::currentThread());
  }

  void theHandlerBeforeComesBackAndNothingQueuedIsShownLate() {
    QWidget window;
    int shown = 0;
    auto boxes = std::make_unique<dialogs::HostMessageBoxes>(
        &window, [&](const QString&, const QString&) { ++shown; });
    std::thread monitor([] { host::MessageBox("late", "POLEDRV"); });
    monitor.join();
    boxes.reset();
    QCoreApplication::processEvents();
    QCOMPARE(shown, 0);
    QCOMPARE(host::MessageBox("after", "POLEDRV"), host::IDOK);
    QCOMPARE(before_, QStringList({"POLEDRV | after"}));
  }

 private:
  host::MessageBoxHandler previous_;
  QStringList before_;
};

int main(int argc, char** argv) {
  testsupport::DefaultToOffscreen();
  QApplication app(argc, argv);
  HostMessageBoxTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "hostMessageBox_test.moc"
