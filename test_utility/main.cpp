// CPOLEPROBEApp: POLEPROBE, the line display test dialog. Creates the Line
// Display control object, runs the main dialog and ends with it.
#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

#include "controlHost.h"
#include "poleprobeDialog.h"
#include "screenshot.h"

namespace {

class CPOLEPROBEApp : public QApplication {
 public:
  using QApplication::QApplication;

  int Run() {
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Opens, claims and enables a line display configured in the registry and exercises it."));
    options.addHelpOption();
    const QCommandLineOption trace(QStringLiteral("trace"),
                                   QStringLiteral("Print every call on the control object to standard error."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Render SCENE to a PNG file and end."),
                                        QStringLiteral("file"));
    const QCommandLineOption scene(QStringLiteral("scene"),
                                   QStringLiteral("start, blink, marquee, error or about (default start)."),
                                   QStringLiteral("scene"), QStringLiteral("start"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("The device the scene opens."), QStringLiteral("name"));
    options.addOptions({trace, screenshot, scene, device});
    options.process(*this);

    CreatedControl created = CreateControlObject();
    if (!created.control) {
      std::fprintf(stderr, "poleprobe: %s\n", qPrintable(created.error));
      return 1;
    }
    CPOLEPROBEDlg dialog(created.control);
    created.control->Release();
    if (options.isSet(trace)) {
      dialog.Control().SetCallObserver(
          [](const QString& call) { std::fprintf(stderr, "poleprobe: %s\n", qPrintable(call)); });
    }
    dialog.OnInitDialog();
    if (options.isSet(screenshot))
      return RenderScene(dialog, options.value(scene), options.value(device), options.value(screenshot));
    dialog.exec();
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  CPOLEPROBEApp app(argc, argv);
  CPOLEPROBEApp::setApplicationName(QStringLiteral("poleprobe"));
  CPOLEPROBEApp::setApplicationVersion(QStringLiteral("4.1.5.0"));
  return app.Run();
}
