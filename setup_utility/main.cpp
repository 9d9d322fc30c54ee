// polecfg's entry point: a command runs on the terminal; without one (or
// with the picture options) the dialog module is loaded from beside the
// program and shown. The program itself links no Qt, so that a till
// without a display server or Qt's GUI libraries can set up a display.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commandLine.h"
#include "sys/console.h"
#include "sys/module.h"

namespace {

// Where the dialog module lies, relative to this program's folder; the
// build tree and the installed tree have the same layout. Empty in a build
// without the dialog.
constexpr char kDialogModule[] = POLECFG_DIALOG_MODULE;

// The program's own file, not argv[0]: polecfg may be started through a
// link or from the search path.
std::string ProgramFolder() { return host::ModuleDirectory(host::ProgramFileName()); }

// Whether the arguments name the window system to show on (-platform
// offscreen); Qt reads --platform alike. Such a one needs no display server.
bool NamesAPlatform(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg == "-platform" || arg == "--platform") return true;
  return false;
}

int ShowDialog(const std::vector<std::string>& args, int argc, char** argv) {
  // A build without the dialog (Windows) sets up on the command line only.
  if (kDialogModule[0] == '\0') {
    std::fprintf(stderr, "polecfg: this build has no setup dialog: set up on the command line (polecfg --help)\n");
    return 1;
  }
  // Qt would abort without a screen to show on; a till without one sets up
  // on the command line.
  if (!NamesAPlatform(args) && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
      !std::getenv("QT_QPA_PLATFORM")) {
    std::fprintf(stderr,
                 "polecfg: no display to show the setup dialog on (DISPLAY is not set): set up on the "
                 "command line instead (polecfg --help)\n");
    return 1;
  }
  const std::string module = ProgramFolder() + "/" + kDialogModule;
  std::string why;
  host::ModuleHandle handle = host::LoadModule(module, &why);
  if (!handle) {
    std::fprintf(stderr,
                 "polecfg: the setup dialog cannot be loaded (%s): install Qt 6's widgets, or set up "
                 "on the command line (polecfg --help)\n",
                 why.c_str());
    return 1;
  }
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(host::ModuleSymbol(handle, "PolecfgDialogMain"));
  if (!entry) {
    std::fprintf(stderr, "polecfg: %s is no setup dialog module\n", module.c_str());
    return 1;
  }
  // The module stays loaded: Qt's threads may outlive the call.
  return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = host::ProgramArguments(argc, argv);
  if (polecfg::WantsDialog(args)) return ShowDialog(args, argc, argv);
  return polecfg::RunCommandLine(args);
}
