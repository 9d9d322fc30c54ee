// CPOLECFGApp: POLECFG's application. It runs the main dialog modally and
// ends with it. --help and --version are answered on the terminal before
// anything needs a display, so they work where no window can open.
#include <QApplication>
#include <cstdio>
#include <string_view>

#include "hostMessageBox.h"
#include "setupDialog.h"

namespace {

constexpr char kProgramVersion[] = "1.1.7";  // as the dialog's version label shows it

constexpr char kUsage[] =
    "Usage: polecfg [--help | --version]\n"
    "Opens the dialog that creates, rewrites and deletes the device entry of a\n"
    "line display under HKLM\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay in\n"
    "the POLEDRV registry ($POLEDRV_REGISTRY, default /var/lib/poledrv/registry).\n"
    "\n"
    "  -h, --help     show this help and end\n"
    "  -v, --version  show the version and end\n";

}  // namespace

class CPOLECFGApp {
 public:
  int Run(int argc, char** argv) {
    // Anything else on the command line is the window system's (-platform ...).
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "-h" || arg == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
      }
      if (arg == "-v" || arg == "--version") {
        std::printf("polecfg %s\n", kProgramVersion);
        return 0;
      }
    }
    QApplication app(argc, argv);
    polecfg::CPOLECFGDlg dialog;
    polecfg::HostMessageBoxOwner messages(&dialog);
    dialog.exec();
    return 0;
  }
};

int main(int argc, char** argv) { return CPOLECFGApp().Run(argc, argv); }
