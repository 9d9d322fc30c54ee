// polecfg_screenshot: POLECFG's pictures for the documentation. Shows the
// main dialog (and its About box) as a person would see them, saves what the
// screen shows of each window to a PNG and ends. Built beside the programs,
// never installed.
//   polecfg_screenshot [--dialog FILE] [--about FILE]
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>
#include <cstdio>

#include "hostMessageBox.h"
#include "setupDialog.h"

namespace {

// How long a window may take to appear on the display before its picture is
// taken anyway; a loaded X server can be slow to map it.
constexpr int kExposeWaitMs = 5000;

// The window as the screen shows it, native drawing included, in the
// screen's own pixels: at a device-pixel ratio of 1.5 the picture is 1.5
// times the window's size in logical pixels.
bool SaveWindowPicture(QWidget* window, const QString& file) {
  window->show();
  QElapsedTimer waited;
  waited.start();
  while (!(window->windowHandle() && window->windowHandle()->isExposed()) && waited.elapsed() < kExposeWaitMs)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  QApplication::processEvents();
  QPixmap picture = window->screen()->grabWindow(window->winId());
  if (picture.isNull()) picture = window->grab();
  if (!picture.save(file)) {
    std::fprintf(stderr, "polecfg_screenshot: cannot save %s\n", qPrintable(file));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QString dialogPicture, aboutPicture;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--dialog") && i + 1 < args.size()) {
      dialogPicture = args[++i];
    } else if (args[i] == QLatin1String("--about") && i + 1 < args.size()) {
      aboutPicture = args[++i];
    } else {
      std::fprintf(stderr, "usage: polecfg_screenshot [--dialog FILE] [--about FILE]\n");
      return 2;
    }
  }
  polecfg::CPOLECFGDlg dialog;
  dialogs::HostMessageBoxes messages(&dialog);
  bool saved = dialogPicture.isEmpty() || SaveWindowPicture(&dialog, dialogPicture);
  if (!aboutPicture.isEmpty()) {
    dialogs::CAboutDlg about(polecfg::kAboutText, &dialog);
    saved = SaveWindowPicture(&about, aboutPicture) && saved;
  }
  return saved ? 0 : 1;
}
