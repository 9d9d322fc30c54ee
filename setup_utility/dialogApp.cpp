// CPOLECFGApp: POLECFG's application. It runs the main dialog modally and
// ends with it. It lives in a module that polecfg loads only to show the
// dialog, so that the command line runs where no Qt GUI library is
// installed; the arguments (-platform ...) are the window system's.
#include <QApplication>

#include "hostMessageBox.h"
#include "setupDialog.h"

class CPOLECFGApp {
 public:
  int Run(int argc, char** argv) {
    QApplication app(argc, argv);
    polecfg::CPOLECFGDlg dialog;
    dialogs::HostMessageBoxes messages(&dialog);
    dialog.exec();
    return 0;
  }
};

extern "C" __attribute__((visibility("default"))) int PolecfgDialogMain(int argc, char** argv) {
  return CPOLECFGApp().Run(argc, argv);
}
