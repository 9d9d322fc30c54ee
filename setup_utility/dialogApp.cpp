// CPOLECFGApp: POLECFG's application. It runs the main dialog modally and
// ends with it. For documentation pictures, --screenshot FILE saves the
// dialog as shown and --screenshot-about FILE its About box, then quits.
// It lives in a module that polecfg loads only to show the dialog, so that
// the command line runs where no Qt GUI library is installed.
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>
#include <cstdio>

#include "aboutDialog.h"
#include "hostMessageBox.h"
#include "setupDialog.h"

namespace {

// How long a window may take to appear on the display before its picture is
// taken anyway; a loaded X server can be slow to map it.
constexpr int kExposeWaitMs = 5000;

bool SaveWindowPicture(QWidget* window, const QString& file) {
  window->show();
  QElapsedTimer waited;
  waited.start();
  while (!(window->windowHandle() && window->windowHandle()->isExposed()) && waited.elapsed() < kExposeWaitMs)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  QApplication::processEvents();
  // What the display shows, native drawing included.
  QPixmap picture = window->screen()->grabWindow(window->winId());
  if (picture.isNull()) picture = window->grab();
  if (!picture.save(file)) {
    std::fprintf(stderr, "polecfg: cannot save %s\n", qPrintable(file));
    return false;
  }
  return true;
}

}  // namespace

class CPOLECFGApp {
 public:
  int Run(int argc, char** argv) {
    QApplication app(argc, argv);
    QString dialogPicture, aboutPicture;
    const QStringList args = QApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
      if (args[i] == QLatin1String("--screenshot")) dialogPicture = args[++i];
      else if (args[i] == QLatin1String("--screenshot-about")) aboutPicture = args[++i];
    }
    polecfg::CPOLECFGDlg dialog;
    polecfg::HostMessageBoxOwner messages(&dialog);
    if (!dialogPicture.isEmpty() || !aboutPicture.isEmpty()) {
      bool saved = dialogPicture.isEmpty() || SaveWindowPicture(&dialog, dialogPicture);
      if (!aboutPicture.isEmpty()) {
        polecfg::CAboutDlg about(&dialog);
        saved = SaveWindowPicture(&about, aboutPicture) && saved;
      }
      return saved ? 0 : 1;
    }
    dialog.exec();
    return 0;
  }
};

extern "C" __attribute__((visibility("default"))) int PolecfgDialogMain(int argc, char** argv) {
  return CPOLECFGApp().Run(argc, argv);
}
