// poleprobe_screenshot: POLEPROBE's pictures for the documentation. Runs the
// dialog on the real control object, scripts one scene and saves it as a
// PNG; for the scenes that drive a display it runs a simulated one in this
// process, so that its screen can be drawn beside the dialog. Built beside
// the programs, never installed: POLEPROBE itself knows nothing of it.
#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "controlHost.h"
#include "poleprobeDialog.h"
#include "pty_display.h"
#include "screenshot.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("poleprobe_screenshot"));
  QCommandLineParser options;
  options.setApplicationDescription(QStringLiteral("Renders a scene of POLEPROBE to a PNG file."));
  options.addHelpOption();
  const QCommandLineOption file(QStringLiteral("file"), QStringLiteral("The PNG file to write."), QStringLiteral("file"));
  const QCommandLineOption scene(QStringLiteral("scene"),
                                 QStringLiteral("start, blink, marquee, error, check or about (default start)."),
                                 QStringLiteral("scene"), QStringLiteral("start"));
  const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("The device the scene opens."),
                                  QStringLiteral("name"));
  const QCommandLineOption simulate(QStringLiteral("simulate"),
                                    QStringLiteral("Run a simulated display as COM<n> meanwhile."), QStringLiteral("n"));
  const QCommandLineOption model(QStringLiteral("model"), QStringLiteral("The simulated display's model (KR412)."),
                                 QStringLiteral("name"), QStringLiteral("KR412"));
  options.addOptions({file, scene, device, simulate, model});
  options.process(app);
  if (!options.isSet(file)) {
    std::fprintf(stderr, "poleprobe_screenshot: --file is missing\n");
    return 2;
  }

  std::unique_ptr<polesim::PtyDisplay> screen;
  if (options.isSet(simulate)) {
    bool number = false;
    polesim::PtyOptions where;
    where.com = options.value(simulate).toInt(&number);
    const auto kind = polesim::ParseModel(options.value(model).toStdString());
    if (!number || !kind) {
      std::fprintf(stderr, "poleprobe_screenshot: --simulate takes a COM number, --model a model name\n");
      return 2;
    }
    try {
      screen = std::make_unique<polesim::PtyDisplay>(polesim::DefaultSettings(*kind), where);
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "poleprobe_screenshot: no simulated display: %s\n", e.what());
      return 1;
    }
  }

  CreatedControl created = CreateControlObject();
  if (!created.control) {
    std::fprintf(stderr, "poleprobe_screenshot: %s\n", qPrintable(created.error));
    return 1;
  }
  // The dialog, and with it the control and the device it opened, goes
  // before the simulated display.
  auto dialog = std::make_unique<CPOLEPROBEDlg>(created.control);
  created.control->Release();
  dialog->OnInitDialog();
  const int status = RenderScene(*dialog, options.value(scene), options.value(device), options.value(file), screen.get());
  dialog.reset();
  return status;
}
