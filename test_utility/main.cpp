// CPOLEPROBEApp: POLEPROBE, the line display test dialog. Creates the Line
// Display control object, runs the main dialog and ends with it. --help and
// --version are answered on the terminal before anything needs a display.
#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

#include "controlHost.h"
#include "poledrv_version.h"
#include "poleprobeDialog.h"

namespace {

// The command line, read the same way for the terminal's answers and for
// the dialog.
struct Options {
  Options() {
    parser.setApplicationDescription(QStringLiteral(
        "Opens, claims and enables a line display configured in the registry and exercises it."));
    parser.addOption(trace);
  }
  QCommandLineParser parser;
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption trace{QStringLiteral("trace"),
                                 QStringLiteral("Print every call on the control object to standard error.")};
};

void NameTheProgram() {
  QCoreApplication::setApplicationName(QStringLiteral("poleprobe"));
  QCoreApplication::setApplicationVersion(QStringLiteral(POLEDRV_VERSION));
}

class CPOLEPROBEApp : public QApplication {
 public:
  using QApplication::QApplication;

  int Run() {
    Options options;
    options.parser.process(*this);
    CreatedControl created = CreateControlObject();
    if (!created.control) {
      std::fprintf(stderr, "poleprobe: %s\n", qPrintable(created.error));
      return 1;
    }
    CPOLEPROBEDlg dialog(created.control);
    created.control->Release();
    if (options.parser.isSet(options.trace)) {
      dialog.Control().SetCallObserver(
          [](const QString& call) { std::fprintf(stderr, "poleprobe: %s\n", qPrintable(call)); });
    }
    dialog.OnInitDialog();
    dialog.exec();
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  NameTheProgram();
  {
    // A terminal without a display can ask for these: no window system is
    // touched until they are ruled out. Options of the window system
    // (-platform ...) are not known here and are left for the dialog's run.
    QCoreApplication terminal(argc, argv);
    Options options;
    options.parser.parse(QCoreApplication::arguments());
    if (options.parser.isSet(options.help)) options.parser.showHelp(0);
    if (options.parser.isSet(options.version)) {
      // The package's version, and the label the dialog shows.
      std::printf("%sthe test dialog's label: %s\n", POLEDRV_VERSION_LINE("poleprobe"), kVersionLabel);
      return 0;
    }
    if (options.parser.isSet(QStringLiteral("help-all"))) options.parser.process(terminal);
  }
  CPOLEPROBEApp app(argc, argv);
  return app.Run();
}
