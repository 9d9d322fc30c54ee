// The commands of polecfg: list the device entries, set one up, delete one.
// Messages go where a terminal user looks: the dialog's success message to
// standard output, its failure messages and usage errors to standard error.
#include "commandLine.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>

#include "ansiText.h"
#include "deviceSetup.h"
#include "poledrv_version.h"
#include "registry/registry.h"
#include "sys/codepage.h"
#include "sys/text.h"

namespace polecfg {

using namespace host;

namespace {


const char kHelp[] = R"(Usage: polecfg [--help | --version]
       polecfg [--view 32|64] list
       polecfg [--view 32|64] setup --model MODEL --name NAME --port COMn [--baud N]
       polecfg [--view 32|64] delete NAME

Without arguments polecfg shows its setup dialog, which creates, rewrites
and deletes the device entry of a line display under
HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\LineDisplay in the POLEDRV registry
($POLEDRV_REGISTRY, default /var/lib/poledrv/registry). With a command it
works on the terminal and needs no display:

  list      the device entries: name, model, port and baud rate
  setup     writes the device entry NAME as the dialog's Setup does (the
            same 21 values): MODEL is one of KR412 KR472 KR517 KRM517
            KR605 KN640 (KR472 is the device name of a KR412 that is
            probed, not identified: use it with --name KR472); N is 9600
            or 19200 (default: 19200 for KR605, 9600 otherwise); COMn
            names the port (`serialports list`)
  delete    deletes the device entry NAME, as the dialog's Delete does
  -h, --help     show this help and end
  -v, --version  show the version and end

The outcome is the dialog's message: on standard output when it succeeded,
on standard error when not. Writing the machine registry needs root.

On 64-bit Windows, 32-bit and 64-bit programs each read the device entries
of their own registry view: polecfg lists, writes and deletes them in both
views, or in the one --view names, and says which view each line is about.

Exit status: 0 when the command succeeded, 1 when it failed, 2 for a bad
command line.
)";

int Usage(const std::string& message) {
  std::fprintf(stderr, "polecfg: %s\nTry 'polecfg --help'.\n", message.c_str());
  return 2;
}

int Report(const Outcome& outcome) {
  const std::string text = Utf16ToUtf8(outcome.message);
  std::fprintf(outcome.succeeded ? stdout : stderr, "%s\n", text.c_str());
  return outcome.succeeded ? 0 : 1;
}

// What a line is about where the system has several registry views: "the
// 32-bit registry view: "; nothing where it has one.
std::string ViewLead(RegistryView view) {
  const std::string name = RegistryViewName(view);
  return name.empty() ? std::string() : name + " registry view: ";
}

// Runs a Setup or a Delete in each view, the registry calls of the thread
// going through it, and reports each outcome with the view it is about.
// 0 when every one succeeded.
int InEachView(const std::vector<RegistryView>& views, const std::function<Outcome()>& command) {
  int status = 0;
  for (RegistryView view : views) {
    ScopedRegistryView in(view);
    Outcome outcome = command();
    outcome.message = Utf8ToUtf16(ViewLead(view)) + outcome.message;
    status = std::max(status, Report(outcome));
  }
  return status;
}

bool Contains(const std::vector<std::u16string>& list, std::u16string_view text) {
  for (const std::u16string& entry : list)
    if (entry == text) return true;
  return false;
}

// The dialog takes an entry of its list whole and cuts typed text to its
// buffer. The command line writes nothing other than it was given: a text
// the dialog would cut is refused.
bool FitsTheDialog(std::u16string_view text, const std::vector<std::u16string>& listed) {
  return Contains(listed, text) || CutToAnsiBuffer(text, GetACP(), kTypedTextBuffer) == text;
}

int ListView(RegistryView view) {
  ScopedRegistryView in(view);
  const std::string lead = ViewLead(view);
  CDeviceRegistry registry;
  HKEY key = nullptr;
  const LONG rc = RegOpenKey(HKEY_LOCAL_MACHINE, kLineDisplayKey, KEY_READ, &key);
  if (rc == ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "polecfg: %sno device entries (polecfg setup writes one)\n", lead.c_str());
    return 0;
  }
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "polecfg: %sthe registry cannot be read: %s\n", lead.c_str(), RegErrorText(rc).c_str());
    return 1;
  }
  RegCloseKey(key);
  const std::vector<std::u16string> names = ListedDeviceNames(registry);
  if (names.empty()) std::fprintf(stderr, "polecfg: %sno device entries (polecfg setup writes one)\n", lead.c_str());
  const std::string name = RegistryViewName(view);
  const std::string viewField = name.empty() ? std::string() : " view=" + name;
  for (const std::u16string& name16 : names) {
    const std::string path = std::string(kLineDisplayKey) + "\\" + Utf16ToUtf8(name16);
    std::string model, port, baud;
    RegGetString(HKEY_LOCAL_MACHINE, path, "DeviceModel", &model);
    RegGetString(HKEY_LOCAL_MACHINE, path, "Port", &port);
    RegGetString(HKEY_LOCAL_MACHINE, path, "BaudRate", &baud);
    auto shown = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    std::printf("%s model=%s port=%s baud=%s%s\n", Utf16ToUtf8(name16).c_str(), shown(model).c_str(),
                shown(port).c_str(), shown(baud).c_str(), viewField.c_str());
  }
  return 0;
}

int List(const std::vector<RegistryView>& views) {
  int status = 0;
  for (RegistryView view : views) status = std::max(status, ListView(view));
  return status;
}

int Setup(const std::vector<std::string>& args, const std::vector<RegistryView>& views) {
  std::string model, name, port, baud;
  bool haveName = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    std::string* target = option == "--model" ? &model
                          : option == "--name" ? &name
                          : option == "--port" ? &port
                          : option == "--baud" ? &baud
                                               : nullptr;
    if (!target) return Usage("setup: unknown argument: " + option);
    if (i + 1 >= args.size()) return Usage("setup: " + option + " needs a value");
    *target = args[++i];
    if (target == &name) haveName = true;
  }
  if (model.empty()) return Usage("setup: --model MODEL is missing");
  if (!haveName) return Usage("setup: --name NAME is missing");
  if (port.empty()) return Usage("setup: --port COMn is missing");

  const std::u16string model16 = Utf8ToUtf16(model);
  bool known = false;
  std::string models;
  for (std::u16string_view m : kModels) {
    known = known || m == model16;
    models += " " + Utf16ToUtf8(m);
  }
  if (!known) return Usage("setup: unknown model " + model + " (one of" + models + ")");
  std::u16string baud16 = baud.empty() ? std::u16string(PreselectedBaudRate(model16)) : Utf8ToUtf16(baud);
  if (baud16 != kBaudRates[0] && baud16 != kBaudRates[1]) return Usage("setup: --baud is 9600 or 19200, not " + baud);

  CDeviceRegistry registry;
  const std::u16string name16 = Utf8ToUtf16(name), port16 = Utf8ToUtf16(port);
  if (!FitsTheDialog(name16, ListedDeviceNames(registry)))
    return Usage("setup: the name " + name + " is longer than a device name may be (19 bytes in the system's code page)");
  if (!FitsTheDialog(port16, ListedPorts(registry)))
    return Usage("setup: the port " + port + " is longer than a port name may be (19 bytes in the system's code page)");
  const SetupRequest request{model16, name16, port16, baud16};
  return InEachView(views, [&] { return SetupDevice(registry, request); });
}

}  // namespace

bool WantsDialog(const std::vector<std::string>& args) {
  if (args.empty()) return true;
  // Options of the window system (-platform offscreen, ...) go to the dialog.
  const std::string& first = args[0];
  const bool ours =
      first == "--help" || first == "-h" || first == "--version" || first == "-v" || first == "--view";
  return first.rfind("-", 0) == 0 && !ours;
}

int RunCommandLine(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  // The views a command works in: every one the system has, or the one named.
  std::vector<RegistryView> views = RegistryViews();
  if (!args.empty() && args[0] == "--view") {
    if (args.size() < 2) return Usage("--view needs 32 or 64");
    const RegistryView named = args[1] == "32" ? RegistryView::Bits32
                               : args[1] == "64" ? RegistryView::Bits64
                                                 : RegistryView::Own;
    if (named == RegistryView::Own) return Usage("--view is 32 or 64, not " + args[1]);
    if (std::find(views.begin(), views.end(), named) == views.end())
      return Usage("this system has no " + std::string(RegistryViewName(named)) + " registry view");
    views = {named};
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage("no command");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command == "--version" || command == "-v") {
    // The package's version, and the label the dialog shows, by which a
    // technician on the telephone tells this dialog from an older one.
    std::printf("%sthe setup dialog's label: %s\n", POLEDRV_VERSION_LINE("polecfg"), kVersionLabel);
    return 0;
  }
  if (command == "list") {
    if (args.size() != 1) return Usage("list takes no arguments");
    return List(views);
  }
  if (command == "setup") return Setup(args, views);
  if (command == "delete") {
    if (args.size() != 2) return Usage("delete takes one NAME");
    CDeviceRegistry registry;
    const std::u16string name = Utf8ToUtf16(args[1]);
    return InEachView(views, [&] { return DeleteDevice(registry, name); });
  }
  return Usage("unknown command: " + command);
}

}  // namespace polecfg
