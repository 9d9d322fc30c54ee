// polecfg's entry point: a command runs on the terminal; without one (or
// with the picture options) the dialog module is loaded from beside the
// program and shown. The program itself links no Qt, so that a till
// without a display server or Qt's GUI libraries can set up a display.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commandLine.h"

namespace {

// Where the dialog module lies, relative to this program's folder; the
// build tree and the installed tree have the same layout.
constexpr char kDialogModule[] = POLECFG_DIALOG_MODULE;

std::string ProgramFolder() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return ".";
  path.resize(static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

int ShowDialog(int argc, char** argv) {
  // Qt would abort without a screen to show on; a till without one sets up
  // on the command line.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::fprintf(stderr,
                 "polecfg: no display to show the setup dialog on (DISPLAY is not set): set up on the "
                 "command line instead (polecfg --help)\n");
    return 1;
  }
  const std::string module = ProgramFolder() + "/" + kDialogModule;
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr,
                 "polecfg: the setup dialog cannot be loaded (%s): install Qt 6's widgets, or set up "
                 "on the command line (polecfg --help)\n",
                 ::dlerror());
    return 1;
  }
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "PolecfgDialogMain"));
  if (!entry) {
    std::fprintf(stderr, "polecfg: %s is no setup dialog module\n", module.c_str());
    return 1;
  }
  // The module stays loaded: Qt's threads may outlive the call.
  return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (polecfg::WantsDialog(args)) return ShowDialog(argc, argv);
  return polecfg::RunCommandLine(args);
}
